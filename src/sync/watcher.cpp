#include "sync/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_DONT_FOLLOW;
}

std::unique_ptr<Watcher> Watcher::create(Handler handler) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Watcher>(new Watcher(fd, wake, std::move(handler)));
}

Watcher::Watcher(int fd, int wake, Handler handler)
    : fd_(fd), wake_(wake), handler_(std::move(handler)) {
  thread_ = std::thread([this] { run(); });
}

Watcher::~Watcher() {
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_);
}

size_t Watcher::watch_count() {
  std::lock_guard lock(mutex_);
  return folders_.size();
}

bool Watcher::add_one(const fs::path& path) {
  int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
  if (wd < 0) return false;
  std::lock_guard lock(mutex_);
  folders_[wd] = path.string();
  return true;
}

void Watcher::add_tree(const fs::path& path, std::vector<std::string>* found) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  add_one(path);
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto status = it->symlink_status(sec);
    if (found) found->push_back(it->path().string());
    if (fs::is_directory(status)) add_one(it->path());
  }
}

bool Watcher::watch(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) {
    // A file root: watch its folder; reports about its siblings are filtered by the scan.
    fs::path parent = path.parent_path();
    if (parent.empty() || !add_one(parent)) return false;
  } else {
    int before = static_cast<int>(watch_count());
    add_tree(path, nullptr);
    if (static_cast<int>(watch_count()) == before) return false;
  }
  std::lock_guard lock(mutex_);
  tops_.push_back(path.string());
  return true;
}

std::vector<std::string> Watcher::decode(const char* data, size_t size) {
  std::vector<std::string> paths;
  for (const char* p = data; p < data + size;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(p);
    p += sizeof(inotify_event) + ev->len;
    if (ev->mask & IN_Q_OVERFLOW) {
      // Events were lost: report the watched paths so they are scanned whole.
      std::lock_guard lock(mutex_);
      paths.insert(paths.end(), tops_.begin(), tops_.end());
      continue;
    }
    std::string folder;
    {
      std::lock_guard lock(mutex_);
      auto it = folders_.find(ev->wd);
      if (it == folders_.end()) continue;
      folder = it->second;
      if (ev->mask & IN_IGNORED) {
        folders_.erase(it);  // the folder is gone or no longer watched
        continue;
      }
    }
    if (ev->mask & IN_MOVE_SELF) ::inotify_rm_watch(fd_, ev->wd);  // its path is stale now
    if (ev->len == 0) {
      paths.push_back(folder);
      continue;
    }
    fs::path changed = fs::path(folder) / ev->name;
    paths.push_back(changed.string());
    if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
      // A new folder: watch it and report what was written into it before the watch began.
      add_tree(changed, &paths);
    }
  }
  return paths;
}

void Watcher::run() {
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::vector<std::string> paths = decode(buffer, static_cast<size_t>(n));
      if (!paths.empty()) handler_(paths);
    }
  }
}

}  // namespace orvane::sync
