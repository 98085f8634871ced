// Scan and commit, first half: which roots are scanned, how files are found and compared with
// the index so that only changed files are hashed, and how vanished files become deletions or
// moves. The second half is in commit.cpp.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "sync/hashing.h"
#include "sync/ignore.h"
#include "sync/index.h"
#include "sync/paths.h"
#include "sync/stages.h"

namespace orvane::sync {

namespace fs = std::filesystem;
using namespace stage;

namespace {

// The file-system device that `path` lies on (links followed).
std::optional<uint64_t> device_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

// The folder that keeps `local`, missing inside `root`, from being known as deleted: a link
// whose target is away (a folder moved to a disk that is not mounted now), or a folder that
// cannot be looked at.
std::optional<fs::path> blocked_by(const fs::path& root, const fs::path& local) {
  for (fs::path folder = local.parent_path(); is_within(folder, root) && !is_within(root, folder);
       folder = folder.parent_path()) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return folder;
    }
    if (S_ISLNK(st.st_mode) && ::stat(folder.c_str(), &st) != 0) return folder;
    return std::nullopt;
  }
  return std::nullopt;
}

bool matches_dirty(const fs::path& p, const std::optional<std::vector<std::string>>& dirty) {
  if (!dirty) return true;
  for (const auto& d : *dirty)
    if (is_within(p, d) || is_within(d, p)) return true;
  return false;
}

// Whether a scan examined the whole of `root` (a full scan, or a dirty path at or above it).
bool covers_whole_root(const fs::path& root, const std::optional<std::vector<std::string>>& dirty) {
  if (!dirty) return true;
  return std::any_of(dirty->begin(), dirty->end(),
                     [&](const std::string& d) { return is_within(root, d); });
}

enum class RootReach { Whole, Away };

// Whether a root folder shows the tree its index was built from. It is away when it lies on
// another device than before, or when files are missing and not one indexed file is left (the
// empty folder of an unmounted disk); then none of its missing files is a deletion. The device
// is recorded once the root is seen whole: on first sight, and after a scan of all of it that
// found nothing missing.
RootReach root_reach(Index& index, const RootCfg& root, const std::vector<RootCfg>& roots_of_ns,
                     const std::vector<std::pair<std::string, IndexRow>>& rows,
                     const std::set<std::pair<int64_t, std::string>>& seen, int64_t ns,
                     bool files_missing, bool whole_scan) {
  const std::string& folder = root.local_path;
  const auto recorded = index.root_device(folder);
  const auto device = device_of(folder);
  if (!files_missing) {
    if (device && (!recorded || (whole_scan && *recorded != *device)))
      index.set_root_device(folder, *device);
    return RootReach::Whole;
  }
  if (recorded && device && *recorded != *device) return RootReach::Away;
  const bool holds_any = std::any_of(rows.begin(), rows.end(), [&](const auto& entry) {
    if (seen.count({ns, entry.first})) return true;
    auto back = root_for_rel(roots_of_ns, entry.first);
    return back && presence(back->local) == Presence::Exists;
  });
  if (!holds_any) return RootReach::Away;
  if (!recorded && device) index.set_root_device(folder, *device);
  return RootReach::Whole;
}

struct ScanRoot {
  int64_t ns;
  RootCfg root;
};

std::vector<ScanRoot> scan_roots(const SyncConfig& cfg) {
  std::vector<ScanRoot> out;
  for (const auto& r : cfg.roots)
    if (r.enabled) out.push_back({*cfg.device_id, r});
  for (const auto& s : cfg.share_mirrors) {
    if (!s.enabled || s.mode != "rw") continue;
    auto local = share_mirror_path(cfg, s);
    if (!local) continue;
    out.push_back({s.device_id, RootCfg{local->string(), s.path, s.kind == "file" ? "file" : "dir",
                                        "rw", true}});
  }
  return out;
}

struct Vanished {
  int64_t ns;
  std::string rel;
  IndexRow row;
};

}  // namespace

std::optional<std::string> scan_and_commit(App& app, SyncShared& shared,
                                           const std::optional<std::vector<std::string>>& paths,
                                           const EngineOptions& options) {
  SyncConfig cfg;
  fs::path dir;
  std::vector<std::string> ignore;
  {
    std::lock_guard lock(shared.mutex);
    cfg = shared.inner.cfg;
    dir = shared.inner.dir;
    ignore = shared.inner.ignore;
  }
  if (!cfg.device_id) return std::nullopt;
  const int64_t own = *cfg.device_id;
  auto opened = db(dir);
  if (auto* e = std::get_if<std::string>(&opened)) return *e;
  Index& index = *std::get<std::unique_ptr<Index>>(opened);

  const auto roots = scan_roots(cfg);
  std::set<std::pair<int64_t, std::string>> seen;
  std::vector<Item> items;
  std::vector<Vanished> vanished;
  std::set<std::string> unreachable;  // folders whose files are kept from deletion for now

  for (const auto& sr : roots) {
    const int64_t ns = sr.ns;
    std::vector<RootCfg> roots_of_ns;
    for (const auto& other : roots)
      if (other.ns == ns) roots_of_ns.push_back(other.root);
    const fs::path root_path = sr.root.local_path;
    // A root that is missing or cannot be reached is left alone entirely: an unmounted disk or a
    // removed folder must never turn into deletions on the service.
    if (presence(root_path) != Presence::Exists) continue;
    const size_t items_before = items.size();
    const bool file_root = sr.root.kind == "file";
    fs::path matcher_dir =
        file_root ? (root_path.has_parent_path() ? root_path.parent_path() : root_path) : root_path;
    auto matcher = build_ignore(matcher_dir, ignore);

    std::vector<fs::path> files;
    if (file_root) {
      files.push_back(root_path);
    } else {
      std::error_code ec;
      fs::recursive_directory_iterator it(root_path, fs::directory_options::skip_permission_denied,
                                          ec),
          end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        auto status = it->symlink_status(sec);
        if (sec) continue;
        bool is_dir = fs::is_directory(status);
        if (is_ignored(matcher ? &*matcher : nullptr, it->path(), is_dir)) {
          if (is_dir) it.disable_recursion_pending();
          continue;
        }
        // Server paths are text: a name that is not valid UTF-8 has no server path of its own
        // (replacing its bytes could give two files one name), so it stays out of sync.
        if (!is_valid_utf8(it->path().filename().native())) {
          warn(options,
               "sync: adı UTF-8 olmadığı için eşitlenmedi: " + to_valid_utf8(it->path().native()));
          if (is_dir) it.disable_recursion_pending();
          continue;
        }
        if (fs::is_regular_file(status)) files.push_back(it->path());
      }
    }

    for (const auto& f : files) {
      if (!matches_dirty(f, paths)) continue;
      auto rel = to_rel(sr.root, f);
      if (!rel) continue;
      seen.insert({ns, *rel});
      struct stat st {};
      // A file root may name a pipe or a device: only regular files are read.
      if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const int64_t size = st.st_size;
      const int64_t mtime = stat_mtime_ms(st);
      auto row = index.get(ns, *rel);
      if (row && row->version_id && row->size == size && row->mtime == mtime) continue;
      auto hashed = hash_file(f);
      if (!std::holds_alternative<FileHash>(hashed)) continue;
      auto& h = std::get<FileHash>(hashed);
      if (row && row->version_id && row->hash == h.hash) {
        index.put(ns, *rel, IndexRow{size, mtime, h.hash, row->version_id});
        continue;
      }
      Item item;
      item.change.path = *rel;
      item.change.size = h.size;
      item.change.hash = h.hash;
      item.change.blocks = h.blocks;
      item.change.mtime = iso_from_seconds(st.st_mtim.tv_sec);
      if (row && row->version_id) item.change.base_version_id = row->version_id;
      item.local = f;
      item.blocks = h.blocks;
      item.ns = ns;
      item.size = size;
      item.mtime = mtime;
      items.push_back(std::move(item));
    }

    const auto rows = index.list_prefix(ns, sr.root.rel_path);
    std::vector<Vanished> gone;
    for (const auto& entry : rows) {
      const std::string& rel = entry.first;
      const IndexRow& row = entry.second;
      if (seen.count({ns, rel})) continue;
      auto back = root_for_rel(roots_of_ns, rel);
      if (!back) continue;
      if (!matches_dirty(back->local, paths)) continue;
      // Only a file that certainly does not exist is gone; one that cannot be looked at now
      // (permissions, I/O errors, a linked folder whose disk is away) is not a deletion.
      if (presence(back->local) != Presence::Missing) continue;
      if (auto folder = blocked_by(root_path, back->local)) {
        unreachable.insert(folder->string());
        continue;
      }
      // Listed once even when two roots of the namespace list it.
      bool listed = std::any_of(vanished.begin(), vanished.end(),
                                [&](const Vanished& v) { return v.ns == ns && v.rel == rel; });
      if (!listed) gone.push_back({ns, rel, row});
    }
    switch (root_reach(index, sr.root, roots_of_ns, rows, seen, ns, !gone.empty(),
                       covers_whole_root(root_path, paths))) {
      case RootReach::Away:
        // Whatever this folder shows now is not the synchronised tree: send nothing of it.
        items.resize(items_before);
        unreachable.insert(root_path.string());
        break;
      case RootReach::Whole:
        vanished.insert(vanished.end(), gone.begin(), gone.end());
        break;
    }
  }

  // Moves: a new file with the content of a vanished one of the same namespace.
  std::set<std::pair<int64_t, std::string>> taken;
  for (auto& item : items) {
    if (item.change.base_version_id || item.change.del || !item.change.hash) continue;
    for (auto it = vanished.begin(); it != vanished.end(); ++it) {
      if (it->ns != item.ns || it->row.hash != *item.change.hash || taken.count({it->ns, it->rel}))
        continue;
      item.change.moved_from = it->rel;
      item.change.base_version_id = it->row.version_id;
      taken.insert({it->ns, it->rel});
      vanished.erase(it);
      break;
    }
  }
  for (const auto& v : vanished) {
    Item item;
    item.change.path = v.rel;
    item.change.del = true;
    item.ns = v.ns;
    items.push_back(std::move(item));
  }
  std::optional<std::string> failure;
  if (!items.empty()) failure = upload_and_commit(app, shared, items, index, own, options);
  if (failure || unreachable.empty()) return failure;
  std::string list;
  for (const auto& folder : unreachable) list += (list.empty() ? "" : ", ") + folder;
  return "Klasöre ulaşılamıyor, silinenler gönderilmedi: " + list;
}

}  // namespace orvane::sync
