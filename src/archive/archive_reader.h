#pragma once
// Opens an archive file for reading in one known format, and the texts of its failures.
#include <string>

#include "archive/libarchive_handle.h"

namespace orvane::archive {

// One archive being read. `format` is a value of format_of: "zip", "rar", "7z", "tar" or
// "tar.gz". Opening fails with the reader's text (for RAR, the fixed RAR texts).
class ArchiveReader {
 public:
  ArchiveReader(const std::string& format, const std::string& path);

  // The next entry, or nullptr at the end. Fails with the reader's text.
  struct ::archive_entry* next();
  // Reads past the current entry's data.
  void skip();

  struct ::archive* handle() { return reader_.get(); }
  const std::string& format() const { return format_; }

  // The text a failure of the current step reports: the reader's own, or for RAR the fixed text
  // of the step ("File header damaged", "File CRC error", …).
  enum class Step { opening, reading_header, processing_file };
  std::string failure_text(Step step) const;

 private:
  static bool is_empty_zip(const std::string& path);

  ReadHandle reader_;
  bool empty_ = false;
  std::string format_;
  std::string path_;
};

// The stored path of an entry as bytes, which need not be UTF-8: a name is written to disk with
// exactly these bytes, so two entries whose names differ never land on one file. ZIP names
// that are not UTF-8 are decoded from the DOS code page (see legacy_zip_name.h). Empty when the
// reader has no name for the entry. Expects the thread's locale to be C.UTF-8 (ScopedLocale).
std::string entry_path(const std::string& format, struct ::archive_entry* entry);

// entry_path as text for the page: bytes that are not UTF-8 become U+FFFD.
std::string entry_name(const std::string& format, struct ::archive_entry* entry);

}  // namespace orvane::archive
