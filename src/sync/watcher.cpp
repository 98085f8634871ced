#include "sync/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "sync/paths.h"

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A watched path itself may be a symbolic link to its folder; folders below it are never entered
// through one, as the scan does not enter them either.
uint32_t mask(bool follow) { return follow ? kEvents : kEvents | IN_DONT_FOLLOW; }

struct stat stat_of(const std::string& folder) {
  struct stat st {};
  ::stat(folder.c_str(), &st);
  return st;
}
}  // namespace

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

int Watcher::add_one(const fs::path& path, bool follow) {
  int wd = ::inotify_add_watch(fd_, path.c_str(), mask(follow));
  if (wd < 0) return -1;
  const struct stat st = stat_of(path.string());
  std::lock_guard lock(mutex_);
  folders_[wd] = path.string();
  access_.try_emplace(wd, Access{st.st_mode, st.st_uid, st.st_gid});
  return wd;
}

// Watches every folder below `path` (not `path` itself), listing every entry in `found`.
void Watcher::add_tree(const fs::path& path, std::vector<std::string>* found) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto status = it->symlink_status(sec);
    if (found) found->push_back(it->path().string());
    if (fs::is_directory(status)) add_one(it->path(), false);
  }
}

bool Watcher::is_top_folder(const std::string& path) {
  std::lock_guard lock(mutex_);
  return std::any_of(tops_.begin(), tops_.end(), [&](const Top& t) { return t.dir == path; });
}

bool Watcher::access_unchanged(int wd, const std::string& folder) {
  const struct stat st = stat_of(folder);
  const Access now{st.st_mode, st.st_uid, st.st_gid};
  std::lock_guard lock(mutex_);
  return std::exchange(access_[wd], now) == now;
}

bool Watcher::watch(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  const bool folder = !ec && fs::is_directory(status);
  // A file is watched through its folder; reports about its siblings are filtered by the scan.
  const fs::path dir = folder ? path : path.parent_path();
  // inotify answers the descriptor it already has for a folder it watches: a different one means
  // the path names another folder now.
  const int wd = ec || dir.empty() ? -1 : ::inotify_add_watch(fd_, dir.c_str(), mask(true));
  const struct stat st = stat_of(dir.string());
  bool known = false, fresh = true;
  int stale = -1;
  {
    std::lock_guard lock(mutex_);
    auto top = std::find_if(tops_.begin(), tops_.end(),
                            [&](const Top& t) { return t.path == path.string(); });
    known = top != tops_.end();
    if (!known) top = tops_.insert(tops_.end(), Top{path.string(), dir.string(), -1});
    fresh = wd >= 0 && (top->wd != wd || !folders_.count(wd));
    if (fresh && top->wd >= 0 && top->wd != wd) {
      // The watch of the folder this path named before (a mount point now covered, say).
      auto old = folders_.find(top->wd);
      if (old != folders_.end() && old->second == top->dir) stale = top->wd;
    }
    top->dir = dir.string();
    top->wd = wd;
    if (wd >= 0) {
      folders_[wd] = dir.string();
      // A watch kept keeps what it last saw: a change not yet decoded is still told.
      access_.try_emplace(wd, Access{st.st_mode, st.st_uid, st.st_gid});
    }
  }
  if (stale >= 0) ::inotify_rm_watch(fd_, stale);
  if (!fresh) return wd >= 0;
  if (folder) add_tree(path, nullptr);
  if (known) handler_({path.string()});
  return true;
}

// `folder`'s watch got IN_MOVE_SELF. A rename inside a watched tree has already moved the watch to
// the new path (its IN_MOVED_TO comes first); otherwise the folder left its recorded path, and its
// watch goes with those recorded below it, which moved along.
void Watcher::forget_moved(int wd, const std::string& folder) {
  const int again = ::inotify_add_watch(fd_, folder.c_str(), mask(is_top_folder(folder)));
  if (again == wd) return;
  std::vector<int> gone{wd};
  {
    std::lock_guard lock(mutex_);
    if (again >= 0) folders_[again] = folder;  // another folder took the name
    for (const auto& [other, path] : folders_)
      if (other != wd && other != again && path != folder && is_within(path, folder))
        gone.push_back(other);
  }
  for (int old : gone) ::inotify_rm_watch(fd_, old);
}

std::vector<std::string> Watcher::decode(const char* data, size_t size) {
  std::vector<std::string> paths;
  for (const char* p = data; p < data + size;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(p);
    p += sizeof(inotify_event) + ev->len;
    if (ev->mask & IN_Q_OVERFLOW) {
      // Events were lost: report the watched paths so they are scanned whole, and watch the
      // folders made meanwhile.
      std::vector<std::string> folders;
      {
        std::lock_guard lock(mutex_);
        for (const auto& top : tops_) {
          paths.push_back(top.path);
          if (top.wd >= 0 && top.dir == top.path) folders.push_back(top.path);
        }
      }
      for (const auto& folder : folders) add_tree(folder, nullptr);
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
        access_.erase(ev->wd);
        continue;
      }
    }
    if (ev->mask & IN_MOVE_SELF) forget_moved(ev->wd, folder);
    if (ev->len == 0) {
      // A folder's own attributes (its times, a root's identity attribute the engine writes
      // after each commit) hold no file; the watch of the folder above reports the change by
      // name. Reported here it would rescan a whole root each time. A new mode or owner may
      // make its files readable again, and is reported.
      if ((ev->mask & IN_ISDIR) && (ev->mask & ~(IN_ATTRIB | IN_ISDIR)) == 0 &&
          access_unchanged(ev->wd, folder))
        continue;
      paths.push_back(folder);
      continue;
    }
    fs::path changed = fs::path(folder) / ev->name;
    paths.push_back(changed.string());
    if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
      // A new or renamed folder: watch it and report what was written into it before the watch
      // began. A renamed folder keeps its descriptor, now under the new path.
      add_one(changed, false);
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
