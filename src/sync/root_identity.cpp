#include "sync/root_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "sync/git_exclude.h"
#include "sync/paths.h"
#include "sync/stages.h"

namespace orvane::sync {

namespace fs = std::filesystem;

bool is_marker_name(std::string_view name) {
  return name == kRootMarker || name.starts_with(kRootMarkerTemp);
}

namespace {

// What the folder's marker file says: its id and generation (none in a marker written before
// generations were kept), none (no such file), or unreadable (not a plain file, empty, or an
// error reading it).
struct Found {
  enum { Id, None, Unreadable } kind = Unreadable;
  std::string id;
  std::optional<int64_t> generation;
};

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

// Reads "id\ngeneration\n" (or a lone id, written before generations were kept).
Found parse_proof(std::string_view text) {
  const size_t line_end = text.find('\n');
  Found found{Found::Id, trimmed(text.substr(0, line_end)), {}};
  if (found.id.empty()) return {};
  if (line_end == std::string_view::npos) return found;
  const std::string second = trimmed(text.substr(line_end + 1, text.find('\n', line_end + 1) -
                                                                   line_end - 1));
  if (second.empty()) return found;
  int64_t generation = 0;
  const char* end = second.data() + second.size();
  auto [stop, error] = std::from_chars(second.data(), end, generation);
  if (error != std::errc() || stop != end || generation < 0) return {};
  found.generation = generation;
  return found;
}

Found read_marker(const fs::path& folder) {
  const fs::path file = folder / kRootMarker;
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Found{Found::None, {}, {}} : Found{};
  struct stat st {};
  char buffer[128];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  return parse_proof(std::string_view(buffer, static_cast<size_t>(n)));
}

// The root folder's attribute: None where the file system keeps no attributes or the folder
// has none.
Found read_attribute(const fs::path& folder) {
  char buffer[128];
  const ssize_t n = ::getxattr(folder.c_str(), kRootAttribute, buffer, sizeof buffer);
  if (n < 0) return errno == ENODATA || errno == ENOTSUP ? Found{Found::None, {}, {}} : Found{};
  return parse_proof(std::string_view(buffer, static_cast<size_t>(n)));
}

std::string proof_text(const RootRecord& record) {
  return record.marker + "\n" + std::to_string(record.generation.value_or(0)) + "\n";
}

// Puts the record on the root folder itself; false where the file system keeps no attributes
// (or refuses them here).
bool write_attribute(const fs::path& folder, const RootRecord& record) {
  const std::string text = proof_text(record);
  return ::setxattr(folder.c_str(), kRootAttribute, text.data(), text.size(), 0) == 0;
}

// Whether `found` names the recorded identity: its id with the recorded generation or the one
// after it (the engine stopped between writing and recording it).
bool current(const Found& found, const RootRecord& recorded) {
  return found.kind == Found::Id && found.id == recorded.marker && recorded.generation &&
         found.generation &&
         (*found.generation == *recorded.generation ||
          *found.generation == *recorded.generation + 1);
}

int64_t stat_ctime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Where the folder and its marker file are now; nothing when either cannot be read.
std::optional<MarkerSight> sight_of(const fs::path& folder) {
  struct stat dir {}, marker {};
  if (::stat(folder.c_str(), &dir) != 0 || ::lstat((folder / kRootMarker).c_str(), &marker) != 0 ||
      !S_ISREG(marker.st_mode))
    return std::nullopt;
  return MarkerSight{static_cast<int64_t>(dir.st_dev), static_cast<int64_t>(dir.st_ino),
                     static_cast<int64_t>(marker.st_ino), stat_ctime_ns(marker)};
}

// Writes the marker file under a temporary name and renames it into place (over any marker
// there). A `durable` one is synced to disk before the rename, so it is whole after a crash.
bool write_marker_file(const fs::path& folder, const std::string& text, bool durable) {
  unsigned char suffix[6];
  if (RAND_bytes(suffix, sizeof suffix) != 1) return false;
  const fs::path temp = folder / (kRootMarkerTemp + to_hex(suffix, sizeof suffix));
  const fs::path file = folder / kRootMarker;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            (!durable || ::fdatasync(fd) == 0);
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Writes the proof of the folder for `record` and answers what to record; nothing when the
// folder cannot hold it. Where the folder keeps the attribute, the generation goes there alone
// and a marker file already there is left as it is, whatever id it names: the user's version
// control may hold one another computer wrote, and the attribute tells the folder apart. One is
// written (with the bare id) only where none is, so a backup later copied into the folder
// still rewrites a marker the folder was last seen with. Where the folder keeps no attribute,
// the marker file carries the generation and is written every time. The rewrites after each
// commit are not synced to disk: a crash may then leave the older generation or an unreadable
// marker, and the folder re-joins once, losing nothing.
std::optional<RootRecord> write_proof(const fs::path& folder, RootRecord record, bool durable) {
  if (write_attribute(folder, record)) {
    record.sight = sight_of(folder);
    if (!record.sight) {
      if (!write_marker_file(folder, record.marker + "\n", durable)) return std::nullopt;
      record.sight = sight_of(folder);
    }
    return record;
  }
  if (!write_marker_file(folder, proof_text(record), durable)) return std::nullopt;
  record.sight.reset();
  return record;
}

// Writes the proof and records it; false when the folder cannot hold it.
bool reaffirm(Index& index, const std::string& folder, const RootRecord& record) {
  const auto written = write_proof(folder, record, false);
  if (!written) return false;
  index.set_root_record(folder, *written);
  return true;
}

enum class Listing { Unreadable, Empty, Holds };

Listing list_folder(const fs::path& folder, struct stat* seen = nullptr) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Listing::Unreadable;
  if (seen) *seen = st;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return Listing::Unreadable;
  Listing found = Listing::Empty;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      found = Listing::Holds;
      break;
    }
  }
  ::closedir(d);
  return found;
}

int64_t stat_mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Whether the files the index knows below the root are this folder's own, changed in place by
// whatever tool: each one still there is either the very file of its row (its inode, size and
// time) or was written after the sync that recorded it (a time later than the row's change
// time: an edit made here, as `git checkout`, `sed -i` or an editor saving through a temporary
// file leave it). A file with an earlier time that is not the very file came from elsewhere (a
// restored backup, an old copy, another disk). `needs_untouched`: at least one file must be the
// very file too, when nothing else tells that the root folder is the one synchronised before.
bool changed_in_place(Index& index, int64_t ns, const RootCfg& root,
                      const std::vector<RootCfg>& roots_of_ns, bool needs_untouched) {
  bool untouched = false;
  for (const auto& [rel, row] : index.list_prefix(ns, root.rel_path)) {
    if (row.inode == 0) continue;
    auto back = root_for_rel(roots_of_ns, rel);
    if (!back || !is_within(back->local, root.local_path)) continue;
    struct stat st {};
    if (::lstat(back->local.c_str(), &st) != 0) continue;  // deleted meanwhile
    if (!S_ISREG(st.st_mode)) continue;                      // a folder or a link now: no sign
    const bool same_file = static_cast<int64_t>(st.st_ino) == row.inode &&
                           st.st_size == row.size && stage::stat_mtime_ms(st) == row.mtime;
    const int64_t synced = row.ctime != 0 ? row.ctime : row.mtime * 1'000'000;
    if (!same_file && stat_mtime_ns(st) <= synced) return false;
    untouched = untouched || same_file;
  }
  return untouched || !needs_untouched;
}

}  // namespace

// The root folder's attribute is one sign and the marker file another; version control and most
// backup tools carry the file but not the attribute. Where the generation moves in the attribute
// alone, the marker file is still the one last seen in the folder, unless the folder itself is
// another one that carries the attribute (a copy made with it, another device number): a
// backup copied into the folder writes the marker. What the marker says does not matter then:
// the attribute names the folder, and a repository may hold the marker of another computer's
// folder. Otherwise, a `git checkout` that puts back an older or another computer's marker, or a
// deleted or emptied marker, says nothing: then the attribute and the folder's files decide.
RootPresence prove_root(Index& index, int64_t ns, const RootCfg& root,
                        const std::vector<RootCfg>& roots_of_ns) {
  const Listing listing = list_folder(root.local_path);
  if (listing == Listing::Unreadable) return RootPresence::Away;
  // The empty mount point of a disk that is not mounted, told without looking for each file.
  const bool empty = listing == Listing::Empty;
  if (empty && index.any_live_below(ns, root.rel_path)) return RootPresence::Away;
  // Before any marker is written here, and again at each proof: a repository made after the
  // marker was never told.
  exclude_from_git(root.local_path, {kRootMarker, std::string(kRootMarkerTemp) + "*"});
  if (empty) return RootPresence::Doubtful;
  const auto recorded = index.root_record(root.local_path);
  if (!recorded) return RootPresence::Doubtful;
  const Found attribute = read_attribute(root.local_path);
  if (recorded->sight && current(attribute, *recorded)) {
    const auto seen = sight_of(root.local_path);
    const bool other_folder = seen && (seen->folder_device != recorded->sight->folder_device ||
                                       seen->folder_inode != recorded->sight->folder_inode);
    if (seen && (other_folder || *seen == *recorded->sight)) {
      const RootRecord now{recorded->marker, attribute.generation, seen};
      if (now != *recorded) index.set_root_record(root.local_path, now);
      return RootPresence::Present;
    }
  }
  const Found marker = read_marker(root.local_path);
  if (current(marker, *recorded)) {
    // The marker carries the generation: a folder without attributes, or one marked before the
    // generation moved to the attribute, which it does from now on where it can.
    RootRecord now{recorded->marker, marker.generation};
    const bool attribute_holds =
        (attribute.kind == Found::Id && attribute.id == now.marker &&
         attribute.generation == now.generation) ||
        write_attribute(root.local_path, now);
    if (attribute_holds) now.sight = sight_of(root.local_path);
    if (now != *recorded) index.set_root_record(root.local_path, now);
    return RootPresence::Present;
  }
  bool proved_folder = false;  // the root folder itself is the one marked
  if (attribute.kind == Found::Id) {
    // A copy of the folder (`cp -a`) carries the attribute with the generation it had then.
    if (!current(attribute, *recorded)) return RootPresence::Doubtful;
    proved_folder = true;
  } else if (marker.kind == Found::Id &&
             (marker.id != recorded->marker || (marker.generation && recorded->generation))) {
    // Another root's marker, or an older one, with nothing else to tell this folder from a copy.
    return RootPresence::Doubtful;
  }
  if (!changed_in_place(index, ns, root, roots_of_ns, !proved_folder))
    return RootPresence::Doubtful;
  int64_t last = recorded->generation.value_or(0);
  for (const Found* found : {&marker, &attribute})
    if (found->kind == Found::Id && found->id == recorded->marker)
      last = std::max(last, found->generation.value_or(0));
  return reaffirm(index, root.local_path, RootRecord{recorded->marker, last + 1})
             ? RootPresence::Present
             : RootPresence::Doubtful;
}

std::vector<std::string> away_mounts(Index& index, const RootCfg& root) {
  std::vector<std::string> away;
  for (const auto& folder : index.mount_points(root.local_path)) {
    struct stat st {}, parent {};
    const Listing listing = list_folder(folder, &st);
    if (listing != Listing::Holds ||
        ::stat(fs::path(folder).parent_path().c_str(), &parent) != 0 || parent.st_dev == st.st_dev)
      away.push_back(folder);
  }
  return away;
}

std::optional<RootRecord> write_fresh_marker(const std::string& folder) {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
  auto record = write_proof(folder, RootRecord{to_hex(random, sizeof random), 1}, true);
  if (!record) return std::nullopt;
  // The marker outlives a crash before the record does, so the record never names a marker
  // that is not there.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return record;
}

void complete_rejoin(Index& index, const std::string& folder, const RootRecord& record) {
  index.in_transaction([&] {
    index.set_root_record(folder, record);
    index.set_behind(folder, 0);
  });
}

void advance_marker(Index& index, const std::string& folder) {
  const auto recorded = index.root_record(folder);
  if (!recorded || !recorded->generation) return;
  // A folder that is not proved present keeps its proof: the next scan sorts it out.
  if (recorded->sight) {
    const Found attribute = read_attribute(folder);
    if (!current(attribute, *recorded) || sight_of(folder) != recorded->sight) return;
    reaffirm(index, folder, RootRecord{recorded->marker, *attribute.generation + 1});
    return;
  }
  const Found marker = read_marker(folder);
  if (!current(marker, *recorded)) return;
  reaffirm(index, folder, RootRecord{recorded->marker, *marker.generation + 1});
}

bool root_known(Index& index, const RootCfg& root) {
  return index.root_record(root.local_path).has_value();
}

void forget_removed_roots(Index& index, int64_t own, const std::vector<RootCfg>& before,
                          const std::vector<RootCfg>& after) {
  for (const auto& old : before) {
    bool kept = false, mapped = false;
    for (const auto& now : after) {
      const bool same = now.local_path == old.local_path && now.rel_path == old.rel_path;
      mapped = mapped || same;
      kept = kept || (same && now.enabled);
    }
    if (kept) continue;
    index.in_transaction([&] {
      index.forget_root_record(old.local_path);
      if (mapped) return;  // switched off: its rows stay for when it is switched on
      index.forget_live(own, old.rel_path);
      index.forget_mount_points(old.local_path);
    });
  }
}

namespace {

std::string folder_list(const std::vector<std::string>& folders) {
  std::string names;
  for (const auto& f : folders) names += (names.empty() ? "" : ", ") + to_valid_utf8(f);
  return names + (folders.size() == 1 ? " klasörü" : " klasörleri");
}

}  // namespace

std::string away_message(const std::vector<std::string>& folders) {
  return folder_list(folders) + " değişmiş ya da ulaşılamıyor; eşitleme bekletildi";
}

std::string receive_only_message(const std::vector<std::string>& folders) {
  return folder_list(folders) +
         " kimlik dosyası yazılamadığı için (salt okunur depolama?) yalnızca sunucudan alıyor; "
         "buradan bir şey gönderilmiyor";
}

std::string rejoin_waits_message(const std::vector<std::string>& folders) {
  return folder_list(folders) +
         " doğrulanamadı ve sunucudaki geçmiş okunamadı; yeniden birleştirme bekletildi, hiçbir "
         "şey gönderilmedi ya da silinmedi";
}

}  // namespace orvane::sync
