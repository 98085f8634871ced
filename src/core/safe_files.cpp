#include "core/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

namespace orvane::safe_files {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::vector<std::string> names_of(const fs::path& path) {
  std::vector<std::string> names;
  for (const fs::path& part : path.relative_path()) {
    if (!part.empty()) names.push_back(part.string());
  }
  return names;
}

UniqueFd open_in(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(name);
  return UniqueFd(fd);
}

constexpr int kFolderFlags = O_PATH | O_DIRECTORY;

// Opens the first `count` folders of `names` in turn from `dir`, creating missing ones when asked.
UniqueFd descend(UniqueFd dir, const std::vector<std::string>& names, size_t count,
                 std::optional<mode_t> create_mode) {
  for (size_t i = 0; i < count; ++i) {
    if (create_mode && ::mkdirat(dir.get(), names[i].c_str(), *create_mode) != 0 &&
        errno != EEXIST) {
      fail(names[i]);
    }
    dir = open_in(dir.get(), names[i], kFolderFlags);
  }
  return dir;
}

// Opens each folder of `names` below the root in turn, creating missing ones when asked.
UniqueFd open_folders(const std::vector<std::string>& names, size_t count,
                      std::optional<mode_t> create_mode = std::nullopt) {
  return descend(open_in(AT_FDCWD, "/", kFolderFlags), names, count, create_mode);
}

struct ParentAndName {
  UniqueFd parent;
  std::string name;
};

ParentAndName open_parent(const fs::path& path, std::optional<mode_t> create_mode = std::nullopt) {
  const std::vector<std::string> names = names_of(path);
  if (!path.is_absolute() || names.empty()) {
    errno = EINVAL;
    fail(path.string());
  }
  return {open_folders(names, names.size() - 1, create_mode), names.back()};
}

std::string temporary_name(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return "." + name + "." + suffix + ".tmp";
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd open_file(const fs::path& path, int flags, mode_t mode) {
  ParentAndName target = open_parent(path);
  // Non-blocking, so a FIFO planted at the path cannot stall the open; refused below anyway.
  UniqueFd file = open_in(target.parent.get(), target.name, flags | O_NONBLOCK, mode);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail(target.name);
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : ENOTSUP;
    fail(target.name);
  }
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) fail(target.name);
  return file;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_all(int fd) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read");
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

void replace_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  ParentAndName target = open_parent(path);
  const int dir = target.parent.get();
  struct stat existing {};
  const bool keep_mode = !mode &&
                         ::fstatat(dir, target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(existing.st_mode);

  std::string temporary = temporary_name(target.name);
  UniqueFd file = open_in(dir, temporary, O_WRONLY | O_CREAT | O_EXCL, mode.value_or(0666));
  try {
    if (mode && ::fchmod(file.get(), *mode) != 0) fail(temporary);
    if (keep_mode && ::fchmod(file.get(), existing.st_mode & 07777) != 0) fail(temporary);
    write_all(file.get(), bytes);
    if (::fsync(file.get()) != 0) fail(temporary);
    file = UniqueFd();
    if (::renameat(dir, temporary.c_str(), dir, target.name.c_str()) != 0) fail(target.name);
  } catch (...) {
    ::unlinkat(dir, temporary.c_str(), 0);
    throw;
  }
  // Make the rename itself durable; a folder that cannot be flushed still holds the new file.
  if (const int folder = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

void make_folder(const fs::path& path, bool recursive, mode_t mode) {
  ParentAndName target = open_parent(path, recursive ? std::optional(mode) : std::nullopt);
  if (::mkdirat(target.parent.get(), target.name.c_str(), mode) == 0) return;
  if (!recursive || errno != EEXIST) fail(target.name);
  open_in(target.parent.get(), target.name, kFolderFlags);  // must be a folder, not a link
}

void remove_entry(const fs::path& path) {
  ParentAndName target = open_parent(path);
  if (::unlinkat(target.parent.get(), target.name.c_str(), 0) == 0) return;
  if (errno != EISDIR || ::unlinkat(target.parent.get(), target.name.c_str(), AT_REMOVEDIR) != 0) {
    fail(target.name);
  }
}

namespace {

// Folders nested deeper than this are not emptied: the walk stops with an error rather than
// going on without end (a bind mount of a folder inside itself).
constexpr size_t kTreeDepthLimit = 512;

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(name);
  return {info.st_dev, info.st_ino};
}

// Unlinks every entry of the open folder `dir` but its folders, and answers their names.
std::vector<std::string> unlink_all_but_folders(int dir) {
  UniqueFd listing = open_in(dir, ".", O_RDONLY | O_DIRECTORY);
  DIR* stream = ::fdopendir(listing.get());
  if (!stream) fail(".");
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> closing(stream, ::closedir);
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) fail(name);
    folders.push_back(name);
  }
  return folders;
}

// Empties the open folder `top`: files and links are unlinked, folders emptied and removed. One
// folder and its listing are open at a time, however deep the tree: the walk climbs back through
// "..", and only into the very folder it came down from, so a folder moved meanwhile stops it
// instead of leading it out of the tree.
void empty_folder(UniqueFd top) {
  struct Level {
    std::string name;  // in the folder above
    Identity identity;
    std::vector<std::string> folders;  // still to be emptied and removed
  };
  UniqueFd dir = std::move(top);
  std::vector<Level> levels;
  levels.push_back({".", identity_of(dir.get(), "."), unlink_all_but_folders(dir.get())});
  for (;;) {
    if (!levels.back().folders.empty()) {
      if (levels.size() > kTreeDepthLimit) {
        errno = ENAMETOOLONG;
        fail("folder nested too deep");
      }
      std::string name = std::move(levels.back().folders.back());
      levels.back().folders.pop_back();
      dir = open_in(dir.get(), name, O_RDONLY | O_DIRECTORY);
      const Identity identity = identity_of(dir.get(), name);
      levels.push_back({std::move(name), identity, unlink_all_but_folders(dir.get())});
      continue;
    }
    if (levels.size() == 1) return;
    const Level& done = levels.back();
    UniqueFd parent = open_in(dir.get(), "..", O_RDONLY | O_DIRECTORY);
    if (!(identity_of(parent.get(), "..") == levels[levels.size() - 2].identity)) {
      errno = ENOENT;
      fail(done.name + "/..");
    }
    dir = std::move(parent);
    if (::unlinkat(dir.get(), done.name.c_str(), AT_REMOVEDIR) != 0) fail(done.name);
    levels.pop_back();
  }
}

}  // namespace

void remove_tree(const fs::path& path) {
  ParentAndName target = open_parent(path);
  if (::unlinkat(target.parent.get(), target.name.c_str(), 0) == 0) return;
  if (errno != EISDIR && errno != EPERM) fail(target.name);
  empty_folder(open_in(target.parent.get(), target.name, O_RDONLY | O_DIRECTORY));
  if (::unlinkat(target.parent.get(), target.name.c_str(), AT_REMOVEDIR) != 0) fail(target.name);
}

bool entry_exists(const fs::path& path) {
  try {
    ParentAndName target = open_parent(path);
    struct stat info {};
    return ::fstatat(target.parent.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory ||
        e.code() == std::errc::not_a_directory) {
      return false;
    }
    throw;
  }
}

UniqueFd open_folder(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), kFolderFlags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(path.string());
  return UniqueFd(fd);
}

UniqueFd open_folder_below(int base, const fs::path& below, std::optional<mode_t> create_mode) {
  std::vector<std::string> names;
  for (const fs::path& part : below) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == ".." || below.is_absolute()) {
      errno = EINVAL;
      fail(below.string());
    }
    names.push_back(name);
  }
  return descend(open_in(base, ".", kFolderFlags), names, names.size(), create_mode);
}

}  // namespace orvane::safe_files
