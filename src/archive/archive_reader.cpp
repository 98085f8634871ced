#include "archive/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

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
  if (status < ARCHIVE_WARN) throw CommandError(failure_text(Step::reading_header));
  return entry;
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

std::string entry_path(const std::string& format, struct ::archive_entry* entry) {
  const char* stored = archive_entry_pathname(entry);
  if (stored == nullptr) stored = archive_entry_pathname_utf8(entry);
  if (stored == nullptr) return {};
  std::string path = stored;
  if (format == "zip" && to_valid_utf8(path) != path) {
    if (std::optional<std::string> decoded = decode_cp857(path)) return std::move(*decoded);
  }
  return path;
}

std::string entry_name(const std::string& format, struct ::archive_entry* entry) {
  return to_valid_utf8(entry_path(format, entry));
}

}  // namespace orvane::archive
