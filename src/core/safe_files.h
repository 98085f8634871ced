#pragma once
// File access that never follows a symbolic link. Callers pass a path that the scope check has
// already resolved (no links along it); every folder on the way is then opened with O_NOFOLLOW
// from the root down, so a link swapped in after the check makes the operation fail instead of
// redirecting it. Failures throw std::system_error carrying the errno.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::safe_files {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens the regular file at `path` with `flags` (O_NOFOLLOW and O_CLOEXEC added); `mode` for a
// file it creates, before the umask. Anything but a regular file (a folder, a FIFO, a device)
// fails with EISDIR or ENOTSUP.
UniqueFd open_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Writes every byte, retrying short writes.
void write_all(int fd, std::string_view bytes);
std::string read_all(int fd);

// Replaces the file at `path` as one step: the bytes go to a temporary file beside it, which is
// flushed to disk and renamed over the target, so a reader sees the old or the new file, never a
// part. `mode` sets the new file's mode exactly; without it an existing file keeps its mode and
// a new one gets 0666 less the umask.
void replace_file(const std::filesystem::path& path, std::string_view bytes,
                  std::optional<mode_t> mode = std::nullopt);

// Creates the folder at `path`; with `recursive` also its missing parents, and an existing
// folder is then no error. `mode` before the umask.
void make_folder(const std::filesystem::path& path, bool recursive, mode_t mode = 0777);

// Removes the file, link or empty folder at `path` (a link itself, never its target).
void remove_entry(const std::filesystem::path& path);

// Removes `path` with everything below it when it is a folder, as `remove_entry` otherwise. Links
// met on the way are removed themselves; nothing outside the tree is touched.
void remove_tree(const std::filesystem::path& path);

// Whether anything (a link included) exists at `path`.
bool entry_exists(const std::filesystem::path& path);

// Opens the folder at `path`, following links on the way: for a folder the caller trusts as a
// whole (one the user chose), below which the next call then follows none.
UniqueFd open_folder(const std::filesystem::path& path);

// Opens the folder `below` (a relative path without "..") inside the open folder `base`, one name
// at a time and never through a link; missing folders are created with `create_mode` when given.
UniqueFd open_folder_below(int base, const std::filesystem::path& below,
                           std::optional<mode_t> create_mode = std::nullopt);

}  // namespace orvane::safe_files
