#pragma once
// Opens an archive file for reading in one known format, and the texts of its failures.
#include <cstdint>
#include <optional>
#include <set>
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

  // The stored path of an entry as bytes, which need not be UTF-8: a name is written to disk
  // with exactly these bytes, so two entries whose names differ never land on one file. ZIP
  // names that are not UTF-8 are decoded from the DOS code page (see legacy_zip_name.h), unless
  // the decoded name lands where an entry of the archive stored as UTF-8 lands: then the entry
  // keeps its own bytes. Empty when the reader has no name for the entry. Expects the thread's
  // locale to be C.UTF-8 (ScopedLocale).
  std::string entry_path(struct ::archive_entry* entry);
  // entry_path as text for the page: bytes that are not UTF-8 become U+FFFD.
  std::string entry_name(struct ::archive_entry* entry);

  // A tar entry without a name is a damaged header that still added up: the text says so and
  // where, like a header that cannot be read.
  bool is_tar() const { return format_ == "tar" || format_ == "tar.gz"; }
  std::string nameless_entry_text() const;

 private:
  static bool is_empty_zip(const std::string& path);
  // Where the archive's entries that are stored as UTF-8 land below the root (entry_place).
  std::set<std::string> utf8_names() const;
  // "Arşiv bozuk: …": which entry (counted from 1) at which byte, what is wrong with it, and the
  // last entry that was read whole.
  std::string damaged_text(size_t number, int64_t offset, const std::string& problem,
                           const std::optional<std::string>& last_good) const;

  ReadHandle reader_;
  bool empty_ = false;
  std::string format_;
  std::string path_;
  std::optional<std::set<std::string>> utf8_names_;  // read when a decoded name first needs them
  size_t entries_read_ = 0;
  int64_t header_at_ = 0;                      // where the current entry's header begins
  std::optional<std::string> current_name_;   // the current entry's stored name, as text
  std::optional<std::string> previous_name_;  // the entry's before it
};

}  // namespace orvane::archive
