#include "archive/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "archive/archive_extraction.h"
#include "archive/legacy_zip_name.h"
#include "core/command_error.h"
#include "core/text.h"

namespace orvane::archive {
namespace {

constexpr size_t kBlockSize = 32 * 1024;

bool mentions_encryption(struct ::archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr && (std::string_view(text).find("ncrypt") != std::string_view::npos ||
                             std::string_view(text).find("assword") != std::string_view::npos);
}

}  // namespace

ArchiveReader::ArchiveReader(const std::string& format, const std::string& path)
    : reader_(new_reader()), format_(format), path_(path) {
  struct ::archive* a = reader_.get();
  if (format == "zip") {
    archive_read_support_format_zip_seekable(a);
  } else if (format == "rar") {
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
  } else if (format == "7z") {
    archive_read_support_format_7zip(a);
  } else {
    archive_read_support_format_tar(a);
    if (format == "tar.gz") archive_read_support_filter_gzip(a);
  }
  if (archive_read_open_filename(a, path.c_str(), kBlockSize) != ARCHIVE_OK) {
    if (format == "zip" && is_empty_zip(path)) {
      empty_ = true;
      return;
    }
    throw CommandError(failure_text(Step::opening));
  }
}

// libarchive does not recognise a ZIP without entries (nothing but the end record).
bool ArchiveReader::is_empty_zip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  return in && std::string_view(head, 4) == std::string_view("PK\x05\x06", 4);
}

struct ::archive_entry* ArchiveReader::next() {
  if (empty_) return nullptr;
  struct ::archive_entry* entry = nullptr;
  const int status = archive_read_next_header(reader_.get(), &entry);
  if (status == ARCHIVE_EOF) return nullptr;
  // A tar header that does not add up (ARCHIVE_RETRY) leaves the entry undefined: the reader
  // would go on searching for the next header, but what lies between is lost.
  if (is_tar() && (status < ARCHIVE_WARN || status == ARCHIVE_RETRY)) {
    // After a fatal failure the reader no longer answers where the header began; what it took
    // of the input so far ends where the last whole entry ended.
    int64_t at = archive_read_header_position(reader_.get());
    if (at < 0) at = archive_filter_bytes(reader_.get(), 0);
    throw CommandError(damaged_text(entries_read_ + 1, at,
                                    "okunamadı (" + error_text(reader_.get()) + ")", current_name_));
  }
  if (status < ARCHIVE_WARN) throw CommandError(failure_text(Step::reading_header));
  ++entries_read_;
  header_at_ = archive_read_header_position(reader_.get());
  previous_name_ = std::move(current_name_);
  const char* stored = archive_entry_pathname(entry);
  if (stored == nullptr) stored = archive_entry_pathname_utf8(entry);
  current_name_ = to_valid_utf8(stored != nullptr ? stored : "");
  return entry;
}

std::string ArchiveReader::nameless_entry_text() const {
  return damaged_text(entries_read_, header_at_, "adsız", previous_name_);
}

std::string ArchiveReader::damaged_text(size_t number, int64_t offset, const std::string& problem,
                                        const std::optional<std::string>& last_good) const {
  std::string text = "Arşiv bozuk: " + std::to_string(number) + ". kayıt (bayt " +
                     std::to_string(offset) + ") " + problem;
  if (last_good) return text + "; son sağlam kayıt \"" + *last_good + "\"";
  return text + "; öncesinde sağlam kayıt yok";
}

void ArchiveReader::skip() {
  if (archive_read_data_skip(reader_.get()) < ARCHIVE_WARN) {
    throw CommandError(failure_text(Step::processing_file));
  }
}

std::string ArchiveReader::failure_text(Step step) const {
  struct ::archive* a = reader_.get();
  if (format_ != "rar") return error_text(a);
  // Debian ships no UnRAR library; libarchive reads RAR instead, and its failures are reported
  // with the texts UnRAR users know for the same situations.
  if (mentions_encryption(a)) return "Password for encrypted archive not specified";
  switch (step) {
    case Step::opening: {
      struct stat st;
      if (::stat(path_.c_str(), &st) != 0 || archive_errno(a) == ENOENT ||
          archive_errno(a) == EACCES) {
        return "Could not open archive";
      }
      return "Not a RAR archive";
    }
    case Step::reading_header:
      return "File header damaged";
    case Step::processing_file:
      return "File CRC error";
  }
  return "Unknown error";
}

std::set<std::string> ArchiveReader::utf8_names() const {
  std::set<std::string> names;
  ArchiveReader scan(format_, path_);
  while (struct ::archive_entry* entry = scan.next()) {
    const char* stored = archive_entry_pathname(entry);
    if (stored != nullptr && is_valid_utf8(stored)) names.insert(entry_place(stored));
  }
  return names;
}

std::string ArchiveReader::entry_path(struct ::archive_entry* entry) {
  const char* stored = archive_entry_pathname(entry);
  if (stored == nullptr) stored = archive_entry_pathname_utf8(entry);
  if (stored == nullptr) return {};
  std::string path = stored;
  if (format_ != "zip" || is_valid_utf8(path)) return path;
  std::optional<std::string> decoded = decode_cp857(path);
  if (!decoded) return path;
  // CP857 9F decodes to "ş": an entry that lands at that name as UTF-8 ("./ş.txt" included)
  // keeps it, and this one its bytes.
  if (!utf8_names_) utf8_names_ = utf8_names();
  if (utf8_names_->count(entry_place(*decoded)) != 0) return path;
  return std::move(*decoded);
}

std::string ArchiveReader::entry_name(struct ::archive_entry* entry) {
  return to_valid_utf8(entry_path(entry));
}

}  // namespace orvane::archive
