#include "archive/archive_extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/scoped_locale.h"
#include "archive/thread_folder.h"
#include "core/command_error.h"
#include "core/free_name.h"
#include "core/text.h"

namespace orvane::archive {
namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string unsafe_path_text(const std::string& format, const std::string& name) {
  if (format == "zip") return "invalid Zip archive: Invalid file path";
  return "Invalid file path: " + to_valid_utf8(name);
}

// The destination folder as a real path without links, so that the only links the disk writer
// can meet below it are ones this archive made (which it refuses to write through).
std::string prepare_destination(const std::string& dest) {
  std::error_code error;
  std::filesystem::create_directories(dest, error);
  if (error) throw CommandError(error.message() + ": " + dest);
  char resolved[PATH_MAX];
  if (::realpath(dest.c_str(), resolved) == nullptr) {
    throw CommandError(system_error_text(errno, dest));
  }
  return resolved;
}

// The places `name` passes through below the root, outermost first, "." components dropped:
// "a/./b/c" gives "a", "a/b", "a/b/c".
std::vector<std::string> prefixes(std::string_view name) {
  std::vector<std::string> out;
  for (std::string_view part : components(name)) {
    if (part == ".") continue;
    out.push_back(out.empty() ? std::string(part) : out.back() + "/" + std::string(part));
  }
  return out;
}

class DiskWriter {
 public:
  // Entries are written at `base` followed by their path: "" when the working folder is the
  // destination, else the destination and a slash.
  explicit DiskWriter(std::string base) : writer_(new_disk_writer()), base_(std::move(base)) {
    set_options(false, false);
  }

  // Writes the current entry of `reader` below the root. Answers false when the entry is of a
  // kind that is never extracted (devices, FIFOs, sockets) and was skipped.
  bool write(ArchiveReader& reader, struct ::archive_entry* entry) {
    const std::string name = reader.entry_path(entry);
    if (name.empty() && reader.is_tar()) throw CommandError(reader.nameless_entry_text());
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK && type != 0) {
      reader.skip();
      return false;
    }
    if (!is_contained_entry_path(name)) {
      throw CommandError(unsafe_path_text(reader.format(), name));
    }
    std::vector<std::string> places = landing_places(name);
    refuse_users_links(places);
    keep_users_entries(places, type == AE_IFDIR);
    // The disk writer refuses to go through a link, even one this archive made, unless told to
    // replace what is in the way; told so always, it would first try to delete every file it
    // writes. Elsewhere it replaces nothing but what this archive itself wrote before (a later
    // copy of one entry), so a file that appears meanwhile is kept too.
    const bool replace_links = passes_made_link(places);
    set_options(replace_links,
                replace_links || places.empty() || written_.count(places.back()) != 0);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !is_contained_link_target(name, target)) {
        throw CommandError(unsafe_path_text(reader.format(), name));
      }
    }
    if (const char* link = archive_entry_hardlink(entry)) {
      if (!is_contained_entry_path(link)) {
        throw CommandError(unsafe_path_text(reader.format(), name));
      }
      const std::vector<std::string> link_places = landing_places(link);
      refuse_users_links(link_places);
      const std::string linked = link_places.empty() ? std::string(link) : link_places.back();
      archive_entry_copy_hardlink(entry, (base_ + linked).c_str());
      // A hard link may carry data (pax allows it), which would be written through the shared
      // file: into its target and every other name of it, also outside the destination. The
      // target already holds its content; the link is made without data.
      archive_entry_set_size(entry, 0);
    }
    const std::string place = places.empty() ? name : places.back();
    archive_entry_copy_pathname(entry, (base_ + place).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    struct ::archive* out = writer_.get();
    if (archive_write_header(out, entry) < ARCHIVE_WARN) throw CommandError(error_text(out));
    if (archive_entry_size(entry) > 0) copy_data(reader);
    if (archive_write_finish_entry(out) < ARCHIVE_WARN) throw CommandError(error_text(out));
    if (type == AE_IFLNK && !places.empty()) made_links_.insert(places.back());
    if (!places.empty()) written_.insert(places.back());
    return true;
  }

  void close() {
    if (archive_write_close(writer_.get()) < ARCHIVE_WARN) {
      throw CommandError(error_text(writer_.get()));
    }
  }

 private:
  // No owners, no permissions beyond the umask, never through a link on disk, and an existing
  // file at an entry's place is replaced rather than written through (other hard links to it
  // keep their content). With `replace_links`, links this archive made on the way to the entry
  // are replaced by folders.
  // Without `overwrite`, an entry meeting anything at its place (or a file where it needs a
  // folder) is not written at all.
  void set_options(bool replace_links, bool overwrite) {
    archive_write_disk_set_options(writer_.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                       ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                       (replace_links ? ARCHIVE_EXTRACT_UNLINK : 0) |
                                       (overwrite ? 0 : ARCHIVE_EXTRACT_NO_OVERWRITE));
  }

  // The places an entry named `name` passes through, outermost first, with the new names that
  // earlier entries took in place of what the destination held.
  std::vector<std::string> landing_places(std::string_view name) const {
    std::vector<std::string> out;
    for (std::string_view part : components(name)) {
      if (part == ".") continue;
      std::string place = out.empty() ? std::string(part) : out.back() + "/" + std::string(part);
      if (auto renamed = renamed_.find(place); renamed != renamed_.end()) place = renamed->second;
      out.push_back(std::move(place));
    }
    return out;
  }

  // What the destination held before is never replaced: where the entry would land on it (a
  // file, a link, a folder in a file's place, or a file where a folder must go) the entry takes
  // the first free numbered name beside it instead, as do the later entries below it. A folder
  // entry merges into a folder already there.
  void keep_users_entries(std::vector<std::string>& places, bool is_folder) {
    for (size_t i = 0; i < places.size(); ++i) {
      if (new_places_.count(places[i]) != 0 || made_links_.count(places[i]) != 0) return;
      if (written_.count(places[i]) != 0) continue;
      struct stat st;
      if (::lstat((base_ + places[i]).c_str(), &st) != 0) return;
      const bool needs_folder = i + 1 < places.size() || is_folder;
      if (needs_folder && S_ISDIR(st.st_mode)) continue;
      const size_t slash = places[i].rfind('/');
      const std::string parent = slash == std::string::npos ? "" : places[i].substr(0, slash + 1);
      const std::string leaf = places[i].substr(parent.size());
      std::string free;
      try {
        free =
            parent + claim_free_name(leaf, [&](const std::string& candidate) {
              struct stat taken;
              return ::lstat((base_ + parent + candidate).c_str(), &taken) != 0 && errno == ENOENT;
            });
      } catch (const std::system_error& e) {
        throw CommandError(system_error_text(e.code().value(), base_ + places[i]));
      }
      renamed_[places[i]] = free;
      new_places_.insert(free);
      for (size_t j = i + 1; j < places.size(); ++j)
        places[j] = free + places[j].substr(places[i].size());
      places[i] = free;
      return;
    }
  }

  // Whether a folder on the way to the place (the place itself not counted) is a link this
  // archive made.
  bool passes_made_link(const std::vector<std::string>& places) const {
    for (size_t i = 0; i + 1 < places.size(); ++i) {
      if (made_links_.count(places[i]) != 0) return true;
    }
    return false;
  }

  void copy_data(ArchiveReader& reader) {
    struct ::archive* in = reader.handle();
    const void* block;
    size_t size;
    la_int64_t offset;
    for (;;) {
      const int status = archive_read_data_block(in, &block, &size, &offset);
      if (status == ARCHIVE_EOF) return;
      if (status < ARCHIVE_WARN) {
        throw CommandError(reader.failure_text(ArchiveReader::Step::processing_file));
      }
      if (archive_write_data_block(writer_.get(), block, size, offset) < ARCHIVE_WARN) {
        throw CommandError(reader.format() == "rar" ? "Write error" : error_text(writer_.get()));
      }
    }
  }

  // Refuses a path that meets, at any of its components, a symbolic link that was in the
  // destination before: the disk writer would delete such a link to put the entry in its place.
  // Links this archive made may be replaced; what lies below them is new.
  // A place looked at once needs no second look: what was not a link there, or nothing at all,
  // becomes a link later only through this archive, and made_links_ holds those. Below a place
  // that held nothing, everything is this archive's own.
  void refuse_users_links(const std::vector<std::string>& places) {
    for (const std::string& prefix : places) {
      if (made_links_.count(prefix) != 0 || new_places_.count(prefix) != 0) return;
      if (!looked_at_.insert(prefix).second) continue;
      struct stat st;
      if (::lstat((base_ + prefix).c_str(), &st) != 0) {
        new_places_.insert(prefix);
        return;
      }
      if (!S_ISLNK(st.st_mode)) continue;
      throw CommandError("Çıkarılmadı: hedef klasördeki \"" + to_valid_utf8(prefix) +
                         "\" sembolik bir bağlantı; bağlantı olduğu gibi bırakıldı");
    }
  }

  WriteHandle writer_;
  std::string base_;
  std::set<std::string> made_links_;  // symbolic links written by this extraction
  std::set<std::string> looked_at_;   // places refuse_users_links found no user's link at
  std::set<std::string> new_places_;  // places that held nothing when first looked at
  std::set<std::string> written_;     // places this extraction wrote an entry at
  std::map<std::string, std::string> renamed_;  // a place the destination held → the new name taken
};

}  // namespace

std::string entry_place(std::string_view path) {
  const std::vector<std::string> places = prefixes(path);
  return places.empty() ? std::string() : places.back();
}

bool is_contained_entry_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::string_view part : components(path)) {
    if (part == "..") return false;
  }
  return true;
}

bool is_contained_link_target(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Depth of the folder holding the link, below the root.
  long depth = 0;
  std::vector<std::string_view> link_parts = components(link_path);
  if (!link_parts.empty()) link_parts.pop_back();
  for (std::string_view part : link_parts) {
    if (part != ".") ++depth;
  }
  bool descended = false;
  for (std::string_view part : components(target)) {
    if (part == ".") continue;
    if (part == "..") {
      // After a step down, ".." could follow a link and land anywhere; only leading ".." steps
      // walk folders this archive made.
      if (descended || --depth < 0) return false;
    } else {
      descended = true;
      ++depth;
    }
  }
  return true;
}

namespace {

// Writes every entry of the archive at `path` at `base` followed by the entry's path.
uint32_t extract_entries(const std::string& format, const std::string& path,
                         const std::string& base) {
  const ScopedLocale utf8("C.UTF-8");
  ArchiveReader reader(format, path);
  DiskWriter writer(base);
  uint32_t count = 0;
  while (struct ::archive_entry* entry = reader.next()) {
    if (format == "zip" && archive_entry_is_encrypted(entry)) {
      throw CommandError("unsupported Zip archive: Password required to decrypt file");
    }
    const bool is_dir = archive_entry_filetype(entry) == AE_IFDIR;
    const bool written = writer.write(reader, entry);
    if (format == "zip" || (format == "rar" && written && !is_dir)) ++count;
  }
  writer.close();
  return format == "zip" || format == "rar" ? count : 0;
}

}  // namespace

uint32_t extract_archive(const std::string& path, const std::string& dest) {
  const std::string root = prepare_destination(dest);
  const std::string format = format_of(path);
  if (format != "zip" && format != "rar" && format != "tar" && format != "tar.gz" &&
      format != "7z") {
    throw CommandError(unsupported_format_text(format));
  }
  // The disk writer looks for links at every component of every path it writes. Inside the
  // destination as the working folder, those are the entry's own components only.
  std::error_code ignored;
  const std::filesystem::path archive = std::filesystem::absolute(path, ignored);
  uint32_t count = 0;
  if (!run_in_folder(root, [&] { count = extract_entries(format, archive.string(), ""); })) {
    count = extract_entries(format, path, root + "/");
  }
  return count;
}

}  // namespace orvane::archive
