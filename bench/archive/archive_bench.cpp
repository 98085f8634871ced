// Runs one archive tool the way the page's commands do:
//   orvane_archive_bench create FORMAT OUTPUT ITEM...
//   orvane_archive_bench extract ARCHIVE DEST
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_creation.h"
#include "archive/archive_extraction.h"
#include "core/command_error.h"

int main(int argc, char** argv) {
  mallopt(M_TOP_PAD, 1 << 20);  // as the program itself does (src/main.cpp)
  try {
    if (argc >= 4 && std::strcmp(argv[1], "create") == 0) {
      orvane::archive::create_archive(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "extract") == 0) {
      orvane::archive::extract_archive(argv[2], argv[3]);
      return 0;
    }
  } catch (const orvane::CommandError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s create FORMAT OUTPUT ITEM... | extract ARCHIVE DEST\n", argv[0]);
  return 2;
}
