/*
 * Writes downloaded bytes into place through a folder descriptor opened below an anchor, so every
 * later create, rename and removal is relative to that descriptor. PlacedFile::open resolves the
 * target's parent folder once; its other methods then act on names beside the target. TempName
 * reserves a temporary name per folder in a process-wide set guarded by a mutex. fetch_into
 * streams one answer into such a name, hashing and counting as it writes, then syncs and closes
 * the file, or removes it on any failure. Failures throw std::system_error carrying errno in the
 * generic category.
 */
#include "sync/placed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "core/free_name.h"
#include "sync/hashing.h"

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

safe_files::UniqueFd open_placed_folder(const fs::path& anchor, const fs::path& folder,
                                        bool create) {
  // An empty answer means the paths cannot be related (one absolute, one relative), and a leading
  // ".." means the folder lies outside the anchor; both fail with EINVAL. The anchor itself gives
  // ".".
  const fs::path inside = folder.lexically_normal().lexically_relative(anchor.lexically_normal());
  if (inside.empty() || *inside.begin() == "..") fail(EINVAL, folder.string());
  // The anchor's temporary descriptor stays open until this call returns. Folders are made, with
  // mode 0777, only when create is set.
  return safe_files::open_folder_below(safe_files::open_folder(anchor).get(), inside,
                                       create ? std::optional<mode_t>(0777) : std::nullopt);
}

PlacedFile PlacedFile::open(const fs::path& anchor, const fs::path& target, bool create_folders) {
  const fs::path normal = target.lexically_normal();
  // Normalising first makes "a/./b" and "a/b" one file. A path ending in "/" has no file name and,
  // like the anchor itself, fails with EINVAL; target_ keeps the path as given.
  if (!normal.has_filename() || normal == anchor.lexically_normal()) fail(EINVAL, target.string());
  return PlacedFile(open_placed_folder(anchor, normal.parent_path(), create_folders),
                    normal.filename().string(), target);
}

FileStamp PlacedFile::stamp() const {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link report itself. Any failure, a missing file included, gives a
  // stamp with exists false.
  if (::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  // Times are kept in nanoseconds: 2 s and 5 ns give 2'000'000'005.
  return FileStamp{true,
                   static_cast<mode_t>(st.st_mode & S_IFMT),
                   st.st_dev,
                   st.st_ino,
                   st.st_size,
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

IndexRow FileStamp::row(const std::string& hash, std::optional<int64_t> version,
                        std::optional<int64_t> seq) const {
  // The index holds milliseconds, truncated: 5'999'999 ns gives 5 ms. A negative mtime is stored
  // as 0.
  IndexRow out{size, mtime_ns < 0 ? 0 : mtime_ns / 1'000'000, hash, version, seq};
  out.inode = static_cast<int64_t>(inode);
  out.ctime = ctime_ns;
  return out;
}

safe_files::UniqueFd PlacedFile::create(const std::string& name) const {
  int fd;
  do {
    // O_NOFOLLOW refuses a link at the name, O_TRUNC empties an existing file, and the call is
    // retried when a signal interrupts it.
    fd = ::openat(folder_.get(), name.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(errno, name);
  return safe_files::UniqueFd(fd);
}

void PlacedFile::replace_with(const std::string& name) const {
  // Both names are resolved in the same open folder, and the rename replaces the target in one
  // step. An error is reported under the target's name.
  if (::renameat(folder_.get(), name.c_str(), folder_.get(), name_.c_str()) != 0)
    fail(errno, name_);
}

std::string PlacedFile::take_free_name(const std::string& name) const {
  // Each candidate claim_free_name offers, starting from the target's name, is tried by renaming
  // without replacing.
  return claim_free_name(name_, [&](const std::string& candidate) {
    return rename_without_replacing(folder_.get(), name, folder_.get(), candidate);
  });
}

void PlacedFile::remove(const std::string& name) const {
  // ENOENT is ignored, so removing twice is harmless.
  if (::unlinkat(folder_.get(), name.c_str(), 0) != 0 && errno != ENOENT) fail(errno, name);
}

void PlacedFile::remove_empty_folder(const std::string& name) const {
  if (::unlinkat(folder_.get(), name.c_str(), AT_REMOVEDIR) != 0) fail(errno, name);
}

namespace {

std::mutex temp_mutex;
// Keys join the folder and the name, so one temporary name may be held in two folders at once.
std::set<std::string> temp_busy;  // folder + "/" + name of every temporary name held

}  // namespace

TempName::TempName(const fs::path& target, const std::string& preferred) {
  const std::string folder = target.lexically_normal().parent_path().string() + "/";
  // Generated names share a stem of 12 hex characters from the hash of the target's file name.
  const std::string stem = sha256_hex(target.filename().string()).substr(0, 12);
  std::lock_guard lock(temp_mutex);
  // n = 0 tries the preferred name. A name longer than NAME_MAX is skipped, and the loop ends at
  // the first name not yet reserved. Only reservations in this process are checked, not files
  // already on disk.
  for (unsigned n = 0;; ++n) {
    std::string name =
        n == 0 ? preferred : ".trevix-" + stem + "-" + std::to_string(n) + ".trevix-tmp";
    if (name.size() > NAME_MAX) continue;
    if (temp_busy.insert(folder + name).second) {
      key_ = folder + name;
      name_ = std::move(name);
      return;
    }
  }
}

TempName::~TempName() {
  std::lock_guard lock(temp_mutex);
  temp_busy.erase(key_);
}

bool transient_disk_error(int error) {
  // A full disk or quota, an I/O error, a read-only file system, lack of memory or a descriptor
  // limit count as passing.
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

FetchResult fetch_into(const SyncClient& client, const std::string& url, const PlacedFile& place,
                       const std::string& temp,
                       const std::function<void(uint64_t, std::optional<uint64_t>)>& progress) {
  safe_files::UniqueFd file;
  std::optional<int> disk_error;
  Sha256 hasher;
  uint64_t received = 0;
  std::optional<uint64_t> total;
  auto open_temp = [&] {
    try {
      file = place.create(temp);
    } catch (const std::system_error& e) {
      disk_error = e.code().value();
    }
  };
  // The temporary file is created only for a success status, so an error body is never written to
  // disk.
  auto on_head = [&](long status, std::optional<uint64_t> length) {
    total = length;
    if (is_success(status)) open_temp();
  };
  auto sink = [&](const char* data, size_t n) {
    // Answering false when no file is open, or when a write fails, stops the transfer.
    if (file.get() < 0) return false;
    try {
      safe_files::write_all(file.get(), std::string_view(data, n));
    } catch (const std::system_error& e) {
      disk_error = e.code().value();
      return false;
    }
    // Bytes are hashed and counted only after they were written.
    hasher.update(data, n);
    received += n;
    if (progress) progress(received, total);
    return true;
  };
  auto failed = [&](FetchFailure failure) -> FetchResult {
    // The descriptor is closed before the temporary file is removed; removal errors are ignored.
    file = safe_files::UniqueFd();
    try {
      place.remove(temp);
    } catch (const std::system_error&) {
    }
    return failure;
  };
  auto disk_failure = [&](int error) {
    return failed(FetchFailure{std::strerror(error), transient_disk_error(error)});
  };

  HttpResult got = client.get_streamed(url, on_head, sink);
  // A recorded disk error is checked first, so a stopped sink is reported as the disk's failure.
  if (disk_error) return disk_failure(*disk_error);
  if (auto* e = std::get_if<std::string>(&got)) return failed(FetchFailure{*e, true});
  const auto& answer = std::get<HttpResponse>(got);
  if (!is_success(answer.status)) {
    // 408, 429 and 5xx answers are worth retrying; others, such as 404, are not.
    const bool passing = answer.status == 408 || answer.status == 429 || answer.status >= 500;
    return failed(FetchFailure{api_err(answer.status, answer.body), passing, answer.status});
  }
  // A success that opened no file yet still leaves one: an empty file when no bytes arrived.
  if (file.get() < 0) open_temp();  // an empty body never reached the sink
  if (disk_error) return disk_failure(*disk_error);
  // The data is flushed to disk, then the file closed, and each step is checked, since either can
  // report a write error.
  if (::fsync(file.get()) != 0) return disk_failure(errno);
  if (::close(file.release()) != 0) return disk_failure(errno);
  return Fetched{hasher.hex(), received};
}

}  // namespace orvane::sync
