#include <malloc.h>

#include <string>
#include <vector>

#include "lib/run.h"

int main(int argc, char** argv) {
  // Compressors allocate a few hundred KiB of state per file and free it again; without some
  // slack at the top of the heap, glibc gives that memory back and asks for it anew for every
  // file, which makes packing many small files ten times slower.
  mallopt(M_TOP_PAD, 1 << 20);
  return orvane::run(std::vector<std::string>(argv, argv + argc));
}
