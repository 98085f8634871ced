#include "sync/root_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "sync/paths.h"

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {

int64_t ctime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

RootRecord record_of(const std::string& id, const struct stat& st) {
  return RootRecord{id, static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                    ctime_ns(st)};
}

// What the folder's marker file says: its id (with the file's identity), none (no such file),
// or unreadable (not a plain file, empty, or an error reading it).
struct Found {
  enum { Id, None, Unreadable } kind = Unreadable;
  RootRecord record;
};

Found read_marker(const fs::path& folder) {
  const fs::path file = folder / kRootMarker;
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Found{Found::None, {}} : Found{};
  struct stat st {};
  char buffer[128];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string id(buffer, static_cast<size_t>(n));
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return {};
  return {Found::Id, record_of(id, st)};
}

// Writes a fresh marker under a temporary name, syncs it and renames it into place (over any
// marker there), then syncs the folder: the marker is whole or absent, never empty.
std::optional<RootRecord> write_marker(const fs::path& folder) {
  unsigned char random[16];
  unsigned char suffix[6];
  if (RAND_bytes(random, sizeof random) != 1 || RAND_bytes(suffix, sizeof suffix) != 1)
    return std::nullopt;
  const std::string id = to_hex(random, sizeof random);
  const fs::path temp = folder / (kRootMarkerTemp + to_hex(suffix, sizeof suffix));
  const fs::path file = folder / kRootMarker;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  const std::string text = id + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return record_of(id, st);
}

enum class Listing { Unreadable, Empty, Holds };

Listing list_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Listing::Unreadable;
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

// Some file is indexed below the folder and none of them is there: the empty mount point of a
// disk that is not mounted.
bool holds_none_of_its_files(Index& index, int64_t ns, const RootCfg& root,
                             const std::vector<RootCfg>& roots_of_ns) {
  bool indexed = false;
  for (const auto& [rel, row] : index.list_prefix(ns, root.rel_path)) {
    auto back = root_for_rel(roots_of_ns, rel);
    if (!back || !is_within(back->local, root.local_path)) continue;
    indexed = true;
    struct stat st {};
    if (::stat(back->local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return false;
  }
  return indexed;
}

}  // namespace

RootPresence prove_root(Index& index, int64_t ns, const RootCfg& root,
                        const std::vector<RootCfg>& roots_of_ns) {
  const Listing listing = list_folder(root.local_path);
  if (listing == Listing::Unreadable) return RootPresence::Away;
  // The empty mount point of a disk that is not mounted, told without looking for each file.
  if (listing == Listing::Empty)
    return index.any_live_below(ns, root.rel_path) ? RootPresence::Away : RootPresence::Doubtful;
  const Found found = read_marker(root.local_path);
  auto recorded = index.root_record(root.local_path);
  if (found.kind == Found::Id) {
    if (!recorded || recorded->marker != found.record.marker) return RootPresence::Doubtful;
    if (recorded->inode == 0) {
      // Recorded before marker files were known by their identity: taken as it is, once.
      index.set_root_record(root.local_path, found.record);
      return RootPresence::Present;
    }
    return *recorded == found.record ? RootPresence::Present : RootPresence::Doubtful;
  }
  if (found.kind == Found::Unreadable) return RootPresence::Doubtful;
  if (holds_none_of_its_files(index, ns, root, roots_of_ns)) return RootPresence::Away;
  return RootPresence::Doubtful;
}

std::optional<RootRecord> write_fresh_marker(const std::string& folder) {
  return write_marker(folder);
}

void complete_rejoin(Index& index, const std::string& folder, const RootRecord& record) {
  index.in_transaction([&] {
    index.set_root_record(folder, record);
    index.set_behind(folder, 0);
  });
}

bool root_known(Index& index, const RootCfg& root) {
  return index.root_record(root.local_path).has_value();
}

void forget_removed_roots(Index& index, const std::vector<RootCfg>& before,
                          const std::vector<RootCfg>& after) {
  for (const auto& old : before) {
    bool mapping_kept = false;
    for (const auto& now : after)
      mapping_kept = mapping_kept || (now.local_path == old.local_path && now.enabled &&
                                      now.rel_path == old.rel_path);
    if (!mapping_kept) index.forget_root_record(old.local_path);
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

}  // namespace orvane::sync
