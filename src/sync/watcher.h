#pragma once
// A recursive file-system watcher on inotify. Every change below a watched path is reported as
// the changed path on the watcher's own thread. Folders created or renamed later are watched as
// they appear; watches of removed folders are dropped; when the kernel's queue overflows, the
// watched paths themselves are reported, so the caller rescans them whole, and folders made while
// events were lost are watched.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

  // Watches `path` and every folder below it (for a file, its folder), following `path` itself
  // when it is a symbolic link. Meant to be called again and again: while the watch still holds
  // the folder that `path` names it does nothing; once that folder was removed, replaced or
  // mounted over, or appears after a failed call, it is watched afresh and `path` is reported,
  // so the caller rescans what it holds. False when `path` cannot be watched now.
  bool watch(const std::filesystem::path& path);
  // Number of folders watched now (for tests).
  size_t watch_count();
  // Turns a buffer of inotify events into the paths to report, keeping the watch table in step.
  std::vector<std::string> decode(const char* data, size_t size);

 private:
  struct Top {
    std::string path;
    std::string dir;  // the folder watched for it: the path itself, or a file's folder
    int wd = -1;      // the watch of that folder; -1 while it cannot be watched
  };

  Watcher(int fd, int wake, Handler handler);
  void run();
  void add_tree(const std::filesystem::path& path, std::vector<std::string>* found);
  int add_one(const std::filesystem::path& path, bool follow);
  void forget_moved(int wd, const std::string& folder);
  bool is_top_folder(const std::string& path);
  // Whether the folder's mode and owner are still those last seen for its watch (recording them
  // otherwise): a change of its attributes that leaves them as they were makes nothing below it
  // readable or unreadable.
  bool access_unchanged(int wd, const std::string& folder);

  int fd_;
  int wake_;
  Handler handler_;
  std::mutex mutex_;
  std::map<int, std::string> folders_;  // watch descriptor → folder
  struct Access {
    unsigned mode = 0, uid = 0, gid = 0;
    bool operator==(const Access&) const = default;
  };
  std::map<int, Access> access_;  // watch descriptor → its folder's mode and owner when last seen
  std::vector<Top> tops_;               // paths given to watch()
  std::thread thread_;
};

}  // namespace orvane::sync
