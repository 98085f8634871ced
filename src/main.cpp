#include <malloc.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "lib/run.h"

int main(int argc, char** argv) {
  // Compressors allocate a few hundred KiB of state per file and free it again; without some
  // slack at the top of the heap, glibc gives that memory back and asks for it anew for every
  // file, which makes packing many small files ten times slower.
  mallopt(M_TOP_PAD, 1 << 20);
  // WebKit gives each of its painting threads a graphics context of its own, with glyph and
  // texture caches of some 15 MiB at start and more as screens are shown. The page is light to
  // paint, so it is painted on the web process's main thread instead; a value the user sets still
  // wins. Set before any thread starts or the web process is spawned, which inherits it.
  setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", /*overwrite=*/0);
  return orvane::run(std::vector<std::string>(argv, argv + argc));
}
