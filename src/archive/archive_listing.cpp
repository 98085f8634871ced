/*
 * Lists an archive's entries without extracting them. The format is checked first. Each header is
 * then read under a fixed UTF-8 locale and its data skipped, giving one {name, size, isDir} row
 * per entry. Any failure stops the whole listing with a CommandError.
 */
#include "archive/archive_listing.h"

#include <archive.h>
#include <archive_entry.h>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/scoped_locale.h"
#include "core/command_error.h"

namespace orvane::archive {
namespace {

bool named_as_folder(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace

Json list_archive(const std::string& path) {
  const std::string format = format_of(path);
  if (format == "7z") throw CommandError("7z için önizleme yok — doğrudan çıkarın.");
  if (format != "zip" && format != "rar" && format != "tar" && format != "tar.gz") {
    throw CommandError(unsupported_format_text(format));
  }

  // The locale must stay in force while the reader converts entry names, since entry_name expects
  // C.UTF-8.
  const ScopedLocale utf8("C.UTF-8");
  ArchiveReader reader(format, path);
  Json rows = Json::array();
  while (struct ::archive_entry* entry = reader.next()) {
    if (format == "zip" && archive_entry_is_encrypted(entry)) {
      throw CommandError("unsupported Zip archive: Password required to decrypt file");
    }
    std::string name = reader.entry_name(entry);
    if (name.empty() && reader.is_tar()) throw CommandError(reader.nameless_entry_text());
    // A size the header does not record is listed as 0.
    const auto size =
        archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    // ZIP folders are recognised by a trailing slash or backslash in the name, and other formats
    // by their stored file type.
    const bool is_dir =
        format == "zip" ? named_as_folder(name) : archive_entry_filetype(entry) == AE_IFDIR;
    rows.push_back(Json{{"name", std::move(name)}, {"size", size}, {"isDir", is_dir}});
    reader.skip();
  }
  return rows;
}

}  // namespace orvane::archive
