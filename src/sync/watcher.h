#pragma once
// A recursive file-system watcher on inotify. Every change below a watched path is reported as
// the changed path on the watcher's own thread. Folders created later are watched as they
// appear; watches of removed folders are dropped; when the kernel's queue overflows, the watched
// paths themselves are reported, so the caller rescans them whole.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvane::sync {

class Watcher {
 public:
  using Handler = std::function<void(const std::vector<std::string>& paths)>;
  // Nothing when inotify cannot be started.
  static std::unique_ptr<Watcher> create(Handler handler);
  ~Watcher();

  // Watches `path` and every folder below it; false when `path` cannot be watched.
  bool watch(const std::filesystem::path& path);
  // Number of folders watched now (for tests).
  size_t watch_count();
  // Turns a buffer of inotify events into the paths to report, keeping the watch table in step.
  std::vector<std::string> decode(const char* data, size_t size);

 private:
  Watcher(int fd, int wake, Handler handler);
  void run();
  void add_tree(const std::filesystem::path& path, std::vector<std::string>* found);
  bool add_one(const std::filesystem::path& path);

  int fd_;
  int wake_;
  Handler handler_;
  std::mutex mutex_;
  std::map<int, std::string> folders_;  // watch descriptor → folder
  std::vector<std::string> tops_;       // paths given to watch()
  std::thread thread_;
};

}  // namespace orvane::sync
