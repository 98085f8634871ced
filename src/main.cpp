#include <string>
#include <vector>

#include "lib/run.h"

int main(int argc, char** argv) { return orvane::run(std::vector<std::string>(argv, argv + argc)); }
