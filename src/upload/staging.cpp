#include "upload/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/command_error.h"

namespace orvane {
namespace {

constexpr const char* kFolderName = "uploads";

[[noreturn]] void fail_with_errno(int error) {
  throw CommandError(std::system_category().message(error));
}

std::string per_user_temp_name() { return "orvane-desk-" + std::to_string(::geteuid()); }

// Opens the directory `name` inside `parent`, creating it with mode 0700 when missing. It must be
// a real directory (a symbolic link fails with ELOOP) owned by this user; group and other access
// is taken away, so everything inside is private whatever the umask or an older version left.
UniqueFd open_private_folder(int parent, const std::string& name, const std::filesystem::path& shown) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) fail_with_errno(errno);
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) fail_with_errno(errno);
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) fail_with_errno(errno);
  if (info.st_uid != ::geteuid()) {
    throw CommandError("Yükleme klasörü başka bir kullanıcıya ait: " + shown.string());
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) fail_with_errno(errno);
  return folder;
}

UniqueFd open_directory(const std::filesystem::path& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) fail_with_errno(errno);
  return dir;
}

// The staging folder, opened, created on the way.
UniqueFd open_staging_folder(const std::filesystem::path& cache_dir) {
  if (!cache_dir.empty()) {
    // The cache directory is the user's own; a failure to create it shows up as the open's error.
    std::error_code ignored;
    std::filesystem::create_directories(cache_dir, ignored);
    return open_private_folder(open_directory(cache_dir).get(), kFolderName, cache_dir / kFolderName);
  }
  // The temporary folder is shared with every account: work below a folder of our own there.
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  const UniqueFd own = open_private_folder(open_directory(temp).get(), per_user_temp_name(),
                                           temp / per_user_temp_name());
  return open_private_folder(own.get(), kFolderName, staging_folder(cache_dir));
}

}  // namespace

bool is_valid_upload_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxUploadIdLength && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

std::filesystem::path staging_folder(const std::filesystem::path& cache_dir) {
  if (!cache_dir.empty()) return cache_dir / kFolderName;
  return std::filesystem::temp_directory_path() / per_user_temp_name() / kFolderName;
}

PendingUpload create_staging_file(const std::filesystem::path& cache_dir, std::string_view id) {
  static std::atomic<uint64_t> opened{0};
  const UniqueFd folder = open_staging_folder(cache_dir);
  // A name of its own for every open: whatever an earlier open of the id (or an earlier run) left
  // under another name is neither reused nor followed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = std::string(id) + "." + std::to_string(++opened);
    UniqueFd file(::openat(folder.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file && errno == EEXIST) continue;
    if (!file) fail_with_errno(errno);
    // Created with 0600 less the umask: never more.
    return PendingUpload{
        .file = std::move(file), .path = staging_folder(cache_dir) / name, .staged = {}};
  }
  fail_with_errno(EEXIST);
}

UniqueFd open_staged_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) fail_with_errno(errno);
  return file;
}

void remove_staged_file(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

void remove_stale_staging_files(const std::filesystem::path& cache_dir,
                                std::chrono::system_clock::time_point older_than) noexcept {
  const std::filesystem::path folder_path = staging_folder(cache_dir);
  UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  struct stat folder_info {};
  if (::fstat(folder.get(), &folder_info) != 0 || folder_info.st_uid != ::geteuid()) return;
  const int listing = ::dup(folder.get());
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  const time_t cutoff = std::chrono::system_clock::to_time_t(older_than);
  while (const dirent* entry = ::readdir(dir)) {
    struct stat info {};
    if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_mtime < cutoff) ::unlinkat(folder.get(), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace orvane
