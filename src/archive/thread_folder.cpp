#include "archive/thread_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <exception>
#include <thread>

namespace orvane::archive {

bool run_in_folder(const std::string& folder, const std::function<void()>& body) {
  bool entered = false;
  std::exception_ptr failure;
  std::thread([&] {
    // CLONE_FS is what threads share their working folder through; leaving it gives this thread
    // a copy of its own, which goes away with the thread.
    if (::unshare(CLONE_FS) != 0) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const bool moved = ::fchdir(fd) == 0;
    ::close(fd);
    if (!moved) return;
    entered = true;
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
  return entered;
}

}  // namespace orvane::archive
