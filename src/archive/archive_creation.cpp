#include "archive/archive_creation.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>

#include "archive/libarchive_handle.h"
#include "archive/scoped_locale.h"
#include "core/command_error.h"
#include "core/text.h"

namespace orvane::archive {
namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The entry name of an item: its last path component, or the item text itself when it has none.
std::string top_name(const std::string& item) {
  std::string trimmed = item;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return item;
  return last;
}

// Walks files and folders (following links) and writes each as an entry.
class ArchiveWriter {
 public:
  ArchiveWriter(struct ::archive* out, FileId output, bool zip)
      : out_(out), output_(output), zip_(zip), now_(std::time(nullptr)) {}

  void add(const std::string& path, const std::string& name) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw CommandError(system_error_text(errno, path));
    const FileId id{st.st_dev, st.st_ino};
    if (id == output_) return;
    if (S_ISDIR(st.st_mode)) {
      if (std::find(open_folders_.begin(), open_folders_.end(), id) != open_folders_.end()) return;
      write_header(name + (zip_ ? "/" : ""), st, AE_IFDIR);
      open_folders_.push_back(id);
      for (const std::string& child : children(path)) add(path + "/" + child, name + "/" + child);
      open_folders_.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      write_file(path, name, st);
    }
    // Devices, FIFOs and sockets have no contents to store.
  }

 private:
  static std::vector<std::string> children(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) throw CommandError(system_error_text(errno, path));
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throw CommandError(system_error_text(error, path));
    return names;
  }

  // Names go to libarchive as the bytes they have on disk. Under the C.UTF-8 locale of the
  // creation, a UTF-8 name is stored as UTF-8 (pax "path", the ZIP UTF-8 flag); another name is
  // stored as its raw bytes: pax marks it hdrcharset=BINARY, ZIP leaves the flag off, as Unix zip
  // tools do. Either way `bsdtar -x` gives back the same bytes.
  void write_header(const std::string& name, const struct stat& st, unsigned type) {
    EntryHandle entry(archive_entry_new());
    if (zip_) {
      std::string zip_name = name;
      std::replace(zip_name.begin(), zip_name.end(), '\\', '/');
      archive_entry_copy_pathname(entry.get(), zip_name.c_str());
      // Every entry of a ZIP carries the one time the archive was made, with fixed permissions.
      archive_entry_set_filetype(entry.get(), type);
      archive_entry_set_perm(entry.get(), type == AE_IFDIR ? 0755 : 0644);
      archive_entry_set_mtime(entry.get(), now_, 0);
      archive_entry_set_size(entry.get(), type == AE_IFDIR ? 0 : st.st_size);
    } else {
      archive_entry_copy_pathname(entry.get(), name.c_str());
      archive_entry_copy_stat(entry.get(), &st);
    }
    // The ZIP writer sets the UTF-8 flag on every non-ASCII name when the locale is UTF-8.
    std::optional<ScopedLocale> raw_name;
    if (zip_ && to_valid_utf8(name) != name) raw_name.emplace("C");
    if (archive_write_header(out_, entry.get()) < ARCHIVE_WARN) {
      throw CommandError(error_text(out_));
    }
  }

  void write_file(const std::string& path, const std::string& name, const struct stat& st) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw CommandError(system_error_text(errno, path));
    write_header(name, st, AE_IFREG);
    for (;;) {
      const ssize_t n = ::read(file.get(), buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw CommandError(system_error_text(errno, path));
      }
      if (n == 0) break;
      if (archive_write_data(out_, buffer_.data(), static_cast<size_t>(n)) < 0) {
        throw CommandError(error_text(out_));
      }
    }
    if (archive_write_finish_entry(out_) < ARCHIVE_WARN) throw CommandError(error_text(out_));
  }

  struct ::archive* out_;
  FileId output_;
  bool zip_;
  time_t now_;
  std::vector<FileId> open_folders_;  // the folders being walked, outermost first
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

}  // namespace

void create_archive(const std::string& format, const std::string& output,
                    const std::vector<std::string>& items) {
  if (format != "zip" && format != "tar.gz") {
    throw CommandError("Oluşturma için desteklenmeyen format: " + format);
  }
  Fd file(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) throw CommandError(system_error_text(errno, output));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw CommandError(system_error_text(errno, output));

  const ScopedLocale utf8("C.UTF-8");
  WriteHandle writer = new_writer();
  struct ::archive* out = writer.get();
  const bool zip = format == "zip";
  if (zip) {
    archive_write_set_format_zip(out);
    archive_write_zip_set_compression_deflate(out);
  } else {
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
    archive_write_set_filter_option(out, "gzip", "compression-level", "6");
  }
  // The archive ends right after its end marker, without padding to a 10 KiB record.
  archive_write_set_bytes_in_last_block(out, 1);
  if (archive_write_open_fd(out, file.get()) != ARCHIVE_OK) throw CommandError(error_text(out));

  // On a failure the archive is still closed properly, so the file holds what was written.
  std::string failure;
  try {
    ArchiveWriter walker(out, FileId{st.st_dev, st.st_ino}, zip);
    for (const std::string& item : items) walker.add(item, top_name(item));
  } catch (const CommandError& e) {
    failure = e.what();
  }
  const bool closed = archive_write_close(out) == ARCHIVE_OK;
  if (!failure.empty()) throw CommandError(failure);
  if (!closed) throw CommandError(error_text(out));
  if (::close(file.release()) != 0) throw CommandError(system_error_text(errno, output));
}

}  // namespace orvane::archive
