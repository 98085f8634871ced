#include "sync/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "core/text.h"
#include "sync/client.h"
#include "sync/hashing.h"
#include "sync/ignore.h"
#include "sync/index.h"
#include "sync/paths.h"
#include "sync/placed_file.h"
#include "sync/watcher.h"

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {

class SystemClock : public Clock {
 public:
  SteadyTime steady() override { return std::chrono::steady_clock::now(); }
  std::string now_iso() override { return sync::now_iso(); }
};

Clock& clock_of(const EngineOptions& o) { return o.clock ? *o.clock : system_clock(); }

void warn(const EngineOptions& o, const std::string& text) {
  if (o.warn)
    o.warn(text);
  else
    std::cerr << text << '\n';
}

// Metadata of a path: exists, missing (does not exist) or unknown (any other failure).
enum class Presence { Exists, Missing, Unknown };
Presence presence(const fs::path& p, struct stat* st = nullptr) {
  struct stat local {};
  if (::stat(p.c_str(), st ? st : &local) == 0) return Presence::Exists;
  return errno == ENOENT || errno == ENOTDIR ? Presence::Missing : Presence::Unknown;
}

// The file-system device that `path` lies on (links followed).
std::optional<uint64_t> device_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

// A root that now lies on another file-system device than the one it was last seen whole on:
// an unmounted disk leaves its mount point behind, empty or holding whatever was there before.
bool moved_off_device(Index& index, const std::string& root) {
  auto recorded = index.root_device(root);
  auto now = device_of(root);
  return recorded && now && *recorded != *now;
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

// `text` with every control byte shown as "?", for messages.
std::string printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return to_valid_utf8(text);
}

std::string last_component(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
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

struct Item {
  Change change;
  fs::path local;
  std::vector<std::string> blocks;
  int64_t ns = 0;
  int64_t size = 0;   // as seen when the file was hashed
  int64_t mtime = 0;  // same
};

struct Vanished {
  int64_t ns;
  std::string rel;
  IndexRow row;
};

int64_t stat_mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::string err_text(const std::error_code& ec) { return ec.message(); }

// True while no unlink or newer engine start has superseded the state that a scan or pull
// began with: a superseded task writes no index row, file or feed position.
bool still_current(SyncShared& shared, uint64_t generation) {
  std::lock_guard lock(shared.mutex);
  return shared.inner.engine_generation == generation;
}

// The second half of a scan: upload the blocks the service lacks, commit, apply the results.
std::optional<std::string> upload_and_commit(App& app, SyncShared& shared, std::vector<Item>& items,
                                             Index& index, int64_t own,
                                             const EngineOptions& options) {
  Clock& clock = clock_of(options);
  set_status(app, shared, [&](Status& s) { status_change::commit_started(s, items.size()); });
  std::optional<SyncClient> client;
  std::string base;
  uint64_t generation = 0;
  {
    std::lock_guard lock(shared.mutex);
    auto built = SyncClient::build(shared.inner);
    if (auto* e = std::get_if<std::string>(&built)) return *e;
    client = std::get<SyncClient>(std::move(built));
    base = shared.inner.api;
    generation = shared.inner.engine_generation;
  }

  // Block check.
  std::vector<std::string> check;
  std::set<std::string> listed;
  for (const auto& item : items) {
    if (item.change.moved_from) continue;
    for (const auto& b : item.blocks)
      if (listed.insert(b).second) check.push_back(b);
  }
  std::set<std::string> lacking;
  for (size_t i = 0; i < check.size(); i += options.check_slice) {
    size_t end = std::min(check.size(), i + options.check_slice);
    Json hashes(std::vector<std::string>(check.begin() + static_cast<long>(i),
                                         check.begin() + static_cast<long>(end)));
    auto result = client->post_json(base + "/api/sync/blocks/check", Json{{"hashes", hashes}});
    if (auto* e = std::get_if<std::string>(&result)) return *e;
    const auto& r = std::get<HttpResponse>(result);
    if (!is_success(r.status)) return api_err(r.status, r.body);
    Json body;
    try {
      body = parse_peer_json(r.body);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    if (body.is_object() && body.contains("missing") && body["missing"].is_array())
      for (const auto& m : body["missing"])
        if (m.is_string()) lacking.insert(m.get<std::string>());
  }

  // Block upload. A file that cannot be read or no longer holds what was hashed (still being
  // written, or removed) leaves this run alone: the others are committed, and it is scanned again
  // once it has been quiet for a while.
  std::vector<std::string> busy;
  std::set<const Item*> dropped;
  for (const auto& item : items) {
    if (item.change.moved_from) continue;
    const size_t n = item.blocks.size();
    for (size_t i = 0; i < n && !lacking.empty(); ++i) {
      if (!lacking.count(item.blocks[i])) continue;
      set_status(app, shared, [&](Status& s) {
        status_change::uploading(s, last_component(item.change.path), i, n);
      });
      auto block = read_block(item.local, i);
      std::optional<std::string> unreadable;
      if (auto* e = std::get_if<std::error_code>(&block))
        unreadable = item.local.string() + ": " + err_text(*e);
      else if (sha256_hex(std::get<std::string>(block)) != item.blocks[i])
        unreadable = "dosya tarandıktan sonra değişti: " + item.local.string();
      if (unreadable) {
        busy.push_back(*unreadable);
        dropped.insert(&item);
        break;
      }
      auto result = client->put_bytes(base + "/api/sync/blocks/" + item.blocks[i],
                                      std::get<std::string>(block));
      if (auto* e = std::get_if<std::string>(&result)) return *e;
      const auto& r = std::get<HttpResponse>(result);
      if (!is_success(r.status)) return api_err(r.status, r.body);
      lacking.erase(item.blocks[i]);
    }
  }
  set_status(app, shared, [](Status& s) { status_change::uploads_done(s); });
  if (!dropped.empty()) {
    SteadyTime now = clock.steady();
    std::lock_guard lock(shared.mutex);
    for (const Item* item : dropped) shared.inner.dirty[item->local.string()] = now;
  }

  // Commit, group by group, slice by slice; each slice's results are applied as soon as they
  // arrive, so a later failing slice never discards what earlier ones achieved.
  std::map<int64_t, std::vector<Item*>> groups;
  for (auto& item : items)
    if (!dropped.count(&item)) groups[item.ns].push_back(&item);
  std::vector<ConflictInfo> conflicts;
  std::optional<std::string> failure;
  for (auto& [ns, group] : groups) {
    for (size_t i = 0; i < group.size() && !failure; i += options.commit_slice) {
      size_t end = std::min(group.size(), i + options.commit_slice);
      Json changes = Json::array();
      for (size_t k = i; k < end; ++k) changes.push_back(to_json(group[k]->change));
      Json body = Json::object();
      body["targetDeviceId"] = ns == own ? Json(nullptr) : Json(ns);
      body["changes"] = std::move(changes);
      auto result = client->post_json(base + "/api/sync/commit", body);
      if (auto* e = std::get_if<std::string>(&result)) {
        failure = *e;
        break;
      }
      const auto& r = std::get<HttpResponse>(result);
      if (!is_success(r.status)) {
        failure = api_err(r.status, r.body);
        break;
      }
      auto resp = read_commit_resp(r.body);
      if (auto* e = std::get_if<std::string>(&resp)) {
        failure = *e;
        break;
      }
      if (!still_current(shared, generation)) return std::nullopt;
      for (const auto& res : std::get<CommitResp>(resp).results) {
        Item* match = nullptr;
        for (size_t k = i; k < end; ++k)
          if (group[k]->change.path == res.path) {
            match = group[k];
            break;
          }
        if (res.status == "missing_blocks") {
          std::string list = "-";
          if (res.missing_blocks) list = Json(*res.missing_blocks).dump();
          warn(options, "sync: eksik blok " + list);
          continue;
        }
        if (res.status != "ok" && res.status != "conflict") {
          warn(options, "sync: " + res.path + " → " + res.status + " " + res.message.value_or("-"));
          continue;
        }
        if (match) {
          if (match->change.moved_from) index.remove(ns, *match->change.moved_from);
          if (match->change.del.value_or(false)) {
            index.remove(ns, res.path);
          } else if (presence(match->local) == Presence::Exists) {
            // The size and time seen when the file was hashed: an edit made since then differs
            // from them, so the next scan hashes and sends it.
            index.put(ns, res.path,
                      IndexRow{match->size, match->mtime, match->change.hash.value_or(""),
                               res.version_id, std::get<CommitResp>(resp).seq},
                      res.node_id);
          }
        }
        if (res.status == "conflict")
          conflicts.push_back(ConflictInfo{res.node_id.value_or(0), res.path, ns,
                                           res.version_id.value_or(0),
                                           res.head_version_id.value_or(0), clock.now_iso()});
      }
    }
    if (failure) break;
  }

  {
    std::lock_guard lock(shared.mutex);
    for (auto& c : conflicts) {
      bool known = std::any_of(shared.inner.conflicts.begin(), shared.inner.conflicts.end(),
                               [&](const ConflictInfo& k) { return k.path == c.path; });
      if (known) continue;
      try {
        app.emit(kEventConflict, to_json(c));
      } catch (...) {
      }
      shared.inner.conflicts.push_back(c);
    }
  }
  if (failure) return failure;
  std::string now = clock.now_iso();
  set_status(app, shared, [&](Status& s) { status_change::commit_done(s, now); });
  try {
    app.emit(kEventChanged, Json::object());
  } catch (...) {
  }
  if (busy.empty()) return std::nullopt;
  // The files left for later stay shown as the run's failure until a later run sends them.
  if (busy.size() == 1) return busy.front();
  return busy.front() + " (ve " + std::to_string(busy.size() - 1) + " dosya daha)";
}

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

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

// ---------------------------------------------------------------------------------------------
// Pull

namespace {

struct PullPage {
  SyncConfig cfg;
  std::map<int64_t, std::string> slugs;
};

// What a pull checks before every write: the engine that runs it and the feed position it began
// from must both still be current. A rewind of the position (new mirrors, a new registration)
// wins over a pull in flight, whose later position would skip what the rewind is for.
struct PullTicket {
  uint64_t engine = 0;
  uint64_t feed = 0;
};

bool still_current(SyncShared& shared, const PullTicket& ticket) {
  std::lock_guard lock(shared.mutex);
  return shared.inner.engine_generation == ticket.engine &&
         shared.inner.feed_generation == ticket.feed;
}

// Removes what a deleted folder held, keeping every file that changed or appeared locally since
// its last synchronisation; folders left empty go too.
void remove_folder_keeping_local_work(Index& index, int64_t ns, const std::string& rel,
                                      const fs::path& target) {
  std::error_code ec;
  std::vector<fs::path> dirs;
  for (fs::recursive_directory_iterator
           it(target, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto status = it->symlink_status(sec);
    if (fs::is_directory(status)) {
      dirs.push_back(it->path());
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    std::string child = rel + "/" + it->path().lexically_relative(target).generic_string();
    auto row = index.get(ns, child);
    if (!row) continue;
    auto h = hash_file(it->path());
    if (auto* fh = std::get_if<FileHash>(&h); fh && fh->hash == row->hash) {
      fs::remove(it->path(), sec);
      index.remove(ns, child);
    }
  }
  std::sort(dirs.begin(), dirs.end(),
            [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (const auto& d : dirs) {
    std::error_code sec;
    if (fs::is_empty(d, sec)) fs::remove(d, sec);
  }
  std::error_code sec;
  if (fs::is_empty(target, sec)) fs::remove(target, sec);
}

// Whether something may be created for `placement`: its anchor (the root folder, or the mirror
// base) must exist. The mirror base itself may be created when its parent exists.
bool may_create(const Placement& placement, bool mirror) {
  if (presence(placement.anchor) == Presence::Exists) return true;
  if (!mirror) return false;
  std::error_code ec;
  return fs::create_directory(placement.anchor, ec) ||
         presence(placement.anchor) == Presence::Exists;
}

// Whether the index already reflects this change or a later one of the file: reading the feed
// again (after a rewind, or a page read twice) must never put an older version back.
bool superseded(const NodeChange& c, const IndexRow& row) {
  if (row.seq) return c.seq <= *row.seq;
  return c.version_id && row.version_id && *c.version_id < *row.version_id;
}

// Applies the changes of one feed page. Returns a failure that ends the pull (the page is then
// read again); a change that cannot be placed here is passed over with a warning instead, so one
// bad name or folder never holds back every later change.
class PageApplier {
 public:
  PageApplier(App& app, SyncShared& shared, const EngineOptions& options, const SyncClient& client,
              std::string base, int64_t own, PullTicket ticket, PullPage snap, Index& index)
      : app_(app),
        shared_(shared),
        options_(options),
        client_(client),
        base_(std::move(base)),
        own_(own),
        ticket_(ticket),
        snap_(std::move(snap)),
        index_(index) {}

  // Nothing when the change was applied or passed over; a failure text otherwise.
  std::optional<std::string> apply(const NodeChange& c);

 private:
  void pass_over(const std::string& path, const std::string& why);
  bool root_away(const std::string& rel);
  bool share_gone(const fs::path& target, int64_t device);
  void apply_folder(const NodeChange& c, const Placement& placement, bool mirror);
  void apply_deletion(const NodeChange& c, const Placement& placement, const IndexRow& row);
  std::optional<std::string> apply_file(const NodeChange& c, const Placement& placement,
                                        bool mirror, const std::optional<IndexRow>& row);

  App& app_;
  SyncShared& shared_;
  const EngineOptions& options_;
  const SyncClient& client_;
  std::string base_;
  int64_t own_;
  PullTicket ticket_;
  PullPage snap_;
  Index& index_;
  std::map<std::string, bool> away_;  // own root folder → off its device
};

void PageApplier::pass_over(const std::string& path, const std::string& why) {
  warn(options_, "sync: indirilemedi " + path + " (" + why + ")");
  try {
    app_.emit(kEventError,
              Json{{"message", "Sunucudan çekme: " + path + " indirilemedi (" + why + ")"}});
  } catch (...) {
  }
}

bool PageApplier::root_away(const std::string& rel) {
  auto match = root_for_rel(snap_.cfg.roots, rel);
  if (!match) return false;
  auto [it, fresh] = away_.try_emplace(match->root.local_path, false);
  if (fresh) it->second = moved_off_device(index_, match->root.local_path);
  return it->second;
}

// A two-way share folder that was synchronised before and is gone now is not re-created: its
// next scan would otherwise commit the deletion of everything it held.
bool PageApplier::share_gone(const fs::path& target, int64_t device) {
  for (const auto& s : snap_.cfg.share_mirrors) {
    if (!s.enabled || s.mode != "rw" || s.device_id != device) continue;
    auto folder = share_mirror_path(snap_.cfg, s);
    if (folder && is_within(target, *folder) && presence(*folder) == Presence::Missing &&
        !index_.list_prefix(s.device_id, s.path).empty())
      return true;
  }
  return false;
}

std::optional<std::string> PageApplier::apply(const NodeChange& c) {
  if (c.author_device_id == own_ && c.device_id == own_) return std::nullopt;
  if (c.has_conflict && c.device_id == own_) {
    std::lock_guard lock(shared_.mutex);
    bool known = std::any_of(shared_.inner.conflicts.begin(), shared_.inner.conflicts.end(),
                             [&](const ConflictInfo& k) { return k.node_id == c.id; });
    if (!known) {
      ConflictInfo info{
          c.id, c.path, c.device_id, 0, c.version_id.value_or(0), clock_of(options_).now_iso()};
      try {
        app_.emit(kEventConflict, to_json(info));
      } catch (...) {
      }
      shared_.inner.conflicts.push_back(info);
    }
  }
  auto placement = place(snap_.cfg, snap_.slugs, c.device_id, c.path);
  if (!placement) {
    if (has_control_byte(c.path)) pass_over(printable(c.path), "adında denetim karakteri var");
    return std::nullopt;
  }
  const bool mirror = c.device_id != own_;
  if (share_gone(placement->target, c.device_id)) return std::nullopt;
  if (!mirror && root_away(c.path)) {
    pass_over(c.path, "klasöre ulaşılamıyor");
    return std::nullopt;
  }
  if (c.kind == "dir") {
    apply_folder(c, *placement, mirror);
    return std::nullopt;
  }
  auto row = index_.get(c.device_id, c.path);
  if (row && superseded(c, *row)) return std::nullopt;
  if (c.is_deleted) {
    if (row) apply_deletion(c, *placement, *row);
    return std::nullopt;
  }
  if (!c.hash || !c.version_id) return std::nullopt;
  return apply_file(c, *placement, mirror, row);
}

void PageApplier::apply_folder(const NodeChange& c, const Placement& placement, bool mirror) {
  const fs::path& target = placement.target;
  try {
    if (c.is_deleted) {
      if (presence(target) != Presence::Exists) return;
      // Reached without a link, so a folder outside the tree is never emptied.
      open_placed_folder(placement.anchor, target, false);
      remove_folder_keeping_local_work(index_, c.device_id, c.path, target);
    } else if (may_create(placement, mirror)) {
      open_placed_folder(placement.anchor, target, true);
    }
  } catch (const std::system_error& e) {
    pass_over(c.path, e.code().message());
  }
}

void PageApplier::apply_deletion(const NodeChange& c, const Placement& placement,
                                 const IndexRow& row) {
  std::optional<PlacedFile> file;
  try {
    file = PlacedFile::open(placement.anchor, placement.target, false);
  } catch (const std::system_error& e) {
    // A folder on the way that is gone takes the file with it; one that cannot be reached (a
    // link, storage that is away) keeps the row until it can.
    if (e.code() != std::errc::no_such_file_or_directory) {
      pass_over(c.path, e.code().message());
      return;
    }
    // A root that is not there (an unmounted disk) keeps its index until it is back.
    if (presence(placement.anchor) != Presence::Exists) return;
  }
  // Only a file still holding what was synchronised goes; local work stays for the next scan.
  if (file && file->stamp().regular()) {
    auto h = hash_file(placement.target);
    auto* fh = std::get_if<FileHash>(&h);
    if (fh && fh->hash == row.hash) {
      try {
        file->remove(file->name());
      } catch (const std::system_error&) {
      }
    }
  }
  index_.remove(c.device_id, c.path);
}

std::optional<std::string> PageApplier::apply_file(const NodeChange& c, const Placement& placement,
                                                   bool mirror,
                                                   const std::optional<IndexRow>& row) {
  const fs::path& target = placement.target;
  if (row && row->hash == *c.hash) {
    index_.put(c.device_id, c.path, IndexRow{row->size, row->mtime, row->hash, c.version_id, c.seq},
               c.id);
    return std::nullopt;
  }
  auto reach = [&](bool create) -> std::optional<PlacedFile> {
    try {
      return PlacedFile::open(placement.anchor, target, create);
    } catch (const std::system_error& e) {
      if (!create && e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
      throw;
    }
  };
  try {
    std::optional<PlacedFile> file = reach(false);
    // Taken before the content is read: any edit saved from now on changes it.
    const FileStamp before = file ? file->stamp() : FileStamp{};
    if (before.exists) {
      if (!before.regular()) {
        pass_over(c.path, "hedefte dosya olmayan bir öğe var");
        return std::nullopt;
      }
      auto h = hash_file(target);
      auto* fh = std::get_if<FileHash>(&h);
      if (fh && fh->hash == *c.hash) {
        index_.put(c.device_id, c.path,
                   IndexRow{c.size.value_or(0), mtime_ms(target), *c.hash, c.version_id, c.seq},
                   c.id);
        return std::nullopt;
      }
      // The local file was changed (or created) here and not yet committed: keep it; the next
      // scan sends it and the service keeps both contents.
      if (!fh || !row || fh->hash != row->hash) return std::nullopt;
    }
    if (!may_create(placement, mirror)) return std::nullopt;
    if (!file) file = reach(true);

    std::string name = last_component(c.path);
    set_status(app_, shared_, [&](Status& s) { status_change::download_started(s, name); });
    float reported = 0;
    auto progress = [&](uint64_t received, std::optional<uint64_t> length) {
      uint64_t total =
          length ? *length : static_cast<uint64_t>(std::max<int64_t>(c.size.value_or(0), 0));
      if (total < 2) total = 1;
      float fraction = static_cast<float>(received) / static_cast<float>(total);
      // One report per percent at most: a large file arrives in many thousand pieces.
      if (fraction - reported >= 0.01f || received == total) {
        reported = fraction;
        set_status(app_, shared_,
                   [&](Status& s) { status_change::download_progress(s, fraction); });
      }
    };
    const std::string temp = file->name() + ".trevix-tmp";
    auto fetched = fetch_into(
        client_, base_ + "/api/sync/versions/" + std::to_string(*c.version_id) + "/download", *file,
        temp, progress);
    if (auto* failure = std::get_if<FetchFailure>(&fetched)) {
      // A passing failure (the service, the link, a full disk) leaves the page to be read
      // again; a refusal (a version that is gone) or a fault of this one file passes it over.
      if (failure->transient) return failure->text;
      pass_over(c.path, failure->status
                            ? std::to_string(failure->status) + " " + reason_phrase(failure->status)
                            : failure->text);
      return std::nullopt;
    }
    const Fetched& got = std::get<Fetched>(fetched);
    auto drop_temp = [&] {
      try {
        file->remove(temp);
      } catch (const std::system_error&) {
      }
    };
    if (got.hash != *c.hash) {
      drop_temp();
      pass_over(c.path, "indirilen içerik doğrulanamadı");
      return std::nullopt;
    }
    // A superseded pull writes nothing more; it ends before the next change.
    if (!still_current(shared_, ticket_)) {
      drop_temp();
      return std::nullopt;
    }
    // An edit saved while the file was downloading is kept: the next scan commits it against
    // the version it started from, and the service keeps both contents.
    if (!(file->stamp() == before)) {
      drop_temp();
      warn(options_, "sync: " + c.path + " indirilirken değişti, yerel sürüm korundu");
      return std::nullopt;
    }
    file->replace_with(temp);
    const FileStamp after = file->stamp();
    index_.put(c.device_id, c.path,
               IndexRow{after.size, mtime_ms(target), *c.hash, c.version_id, c.seq}, c.id);
    return std::nullopt;
  } catch (const std::system_error& e) {
    if (transient_disk_error(e.code().value())) return e.code().message();
    pass_over(c.path, e.code().message());
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> pull(App& app, SyncShared& shared, const EngineOptions& options) {
  Clock& clock = clock_of(options);
  std::optional<SyncClient> client;
  std::string base;
  int64_t seq = 0;
  std::optional<int64_t> own;
  bool need_slugs = false;
  PullTicket ticket;
  {
    std::lock_guard lock(shared.mutex);
    auto built = SyncClient::build(shared.inner);
    if (auto* e = std::get_if<std::string>(&built)) return *e;
    client = std::get<SyncClient>(std::move(built));
    base = shared.inner.api;
    seq = shared.inner.cfg.last_seq;
    own = shared.inner.cfg.device_id;
    ticket = PullTicket{shared.inner.engine_generation, shared.inner.feed_generation};
    need_slugs = shared.inner.device_slugs.empty();
  }
  if (!own) return std::nullopt;

  if (need_slugs) {
    auto result = client->get(base + "/api/sync/devices");
    if (auto* r = std::get_if<HttpResponse>(&result)) {
      try {
        Json list = parse_peer_json(r->body);
        std::lock_guard lock(shared.mutex);
        // A list asked for before the mirrors were set again may lack their devices.
        if (list.is_array() && shared.inner.feed_generation == ticket.feed) {
          for (const auto& d : list) {
            if (!d.is_object() || !d.contains("id") || !d.contains("slug")) continue;
            const Json& id = d["id"];
            if (!d["slug"].is_string() || !id.is_number_integer()) continue;
            if (id.is_number_unsigned() && id.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
              continue;
            shared.inner.device_slugs[id.get<int64_t>()] = d["slug"].get<std::string>();
          }
        }
      } catch (...) {
      }
    }
  }

  for (;;) {
    auto result =
        client->get(base + "/api/sync/changes?since=" + std::to_string(seq) + "&limit=500");
    if (auto* e = std::get_if<std::string>(&result)) return *e;
    const auto& r = std::get<HttpResponse>(result);
    if (!is_success(r.status)) return api_err(r.status, r.body);
    auto decoded = read_changes_resp(r.body);
    if (auto* e = std::get_if<std::string>(&decoded)) return *e;
    const ChangesResp& page = std::get<ChangesResp>(decoded);

    PullPage snap;
    fs::path dir;
    {
      std::lock_guard lock(shared.mutex);
      snap.cfg = shared.inner.cfg;
      snap.slugs = shared.inner.device_slugs;
      dir = shared.inner.dir;
    }
    auto opened = db(dir);
    if (auto* e = std::get_if<std::string>(&opened)) return *e;
    Index& index = *std::get<std::unique_ptr<Index>>(opened);

    PageApplier applier(app, shared, options, *client, base, *own, ticket, std::move(snap), index);
    for (const auto& c : page.changes) {
      if (!still_current(shared, ticket)) return std::nullopt;
      if (auto failure = applier.apply(c)) return failure;
    }

    {
      std::lock_guard lock(shared.mutex);
      if (shared.inner.engine_generation != ticket.engine ||
          shared.inner.feed_generation != ticket.feed)
        return std::nullopt;  // superseded: the rewound position stays
      shared.inner.cfg.last_seq = page.seq;
    }
    persist_config(shared);
    seq = page.seq;
    if (page.more) continue;
    std::string now = clock.now_iso();
    set_status(app, shared, [&](Status& s) { status_change::pull_done(s, now, page.seq); });
    try {
      app.emit(kEventChanged, Json::object());
    } catch (...) {
    }
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// The loop

Engine::Engine(App& app, std::shared_ptr<SyncShared> shared, EngineOptions options,
               uint64_t generation)
    : app_(app), shared_(std::move(shared)), options_(std::move(options)), generation_(generation) {
  if (options_.watch)
    watcher_ = Watcher::create([this](const std::vector<std::string>& paths) { report(paths); });
  SteadyTime start = clock_of(options_).steady() - std::chrono::seconds(3600);
  last_full_scan_ = last_heartbeat_ = last_pull_ = start;
}

Engine::~Engine() { watcher_.reset(); }

void Engine::report(const std::vector<std::string>& paths) {
  std::lock_guard lock(channel_mutex_);
  channel_.insert(channel_.end(), paths.begin(), paths.end());
}

Engine::Turn Engine::turn() {
  std::lock_guard turn_lock(shared_->turn);
  Clock& clock = clock_of(options_);
  SyncShared& shared = *shared_;
  SyncConfig cfg;
  fs::path dir;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.inner.running || shared.inner.engine_generation != generation_) return Turn::End;
    cfg = shared.inner.cfg;
    dir = shared.inner.dir;
  }
  // Asked every turn, the watcher keeps each root watched as it is now: one that does not exist
  // yet, was removed and made again, or was mounted again is watched (and rescanned) once it is
  // there.
  if (watcher_)
    for (const auto& root : cfg.roots)
      if (root.enabled) watcher_->watch(root.local_path);
  // Two-way share folders: created only below an existing mirror base, and only before their
  // first synchronisation; one that was synchronised and then removed stays removed (the scan
  // skips it) instead of coming back empty and deleting its files on the service.
  for (const auto& s : cfg.share_mirrors) {
    if (!s.enabled || s.mode != "rw") continue;
    auto folder = share_mirror_path(cfg, s);
    if (!folder) continue;
    if (presence(*folder) == Presence::Missing && presence(mirror_base(cfg)) == Presence::Exists) {
      bool synced_before = false;
      auto opened = db(dir);
      if (auto* idx = std::get_if<std::unique_ptr<Index>>(&opened))
        synced_before = !(*idx)->list_prefix(s.device_id, s.path).empty();
      if (!synced_before && s.kind != "file") {
        std::error_code ec;
        fs::create_directories(*folder, ec);
      }
    }
    if (watcher_) watcher_->watch(*folder);
  }

  std::vector<std::string> reported;
  {
    std::lock_guard lock(channel_mutex_);
    reported.swap(channel_);
  }
  if (!reported.empty()) {
    SteadyTime now = clock.steady();
    std::lock_guard lock(shared.mutex);
    for (auto& p : reported) shared.inner.dirty[p] = now;
  }

  bool paused;
  {
    std::lock_guard lock(shared.mutex);
    paused = shared.inner.cfg.paused;
  }
  if (paused) {
    set_status(app_, shared, [](Status& s) { status_change::paused(s); });
    return Turn::Paused;
  }

  std::vector<std::string> settled;
  {
    SteadyTime now = clock.steady();
    std::lock_guard lock(shared.mutex);
    for (auto it = shared.inner.dirty.begin(); it != shared.inner.dirty.end();) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second);
      if (age >= std::chrono::duration_cast<std::chrono::seconds>(options_.quiet)) {
        settled.push_back(it->first);
        it = shared.inner.dirty.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::optional<std::string> scan_error;
  std::string scan_message;
  if (clock.steady() - last_full_scan_ > options_.full_scan) {
    scan_error = scan_and_commit(app_, shared, std::nullopt, options_);
    last_full_scan_ = clock.steady();
  } else if (!settled.empty()) {
    scan_error = scan_and_commit(app_, shared, settled, options_);
  }
  if (scan_error) {
    scan_message = "Tarama/yükleme: " + *scan_error;
    const std::string& message = scan_message;
    set_status(app_, shared, [&](Status& s) { status_change::scan_failed(s, message); });
    try {
      app_.emit(kEventError, Json{{"message", message}});
    } catch (...) {
    }
  }

  if (clock.steady() - last_heartbeat_ > options_.heartbeat) {
    last_heartbeat_ = clock.steady();
    std::optional<SyncClient> client;
    std::string base;
    {
      std::lock_guard lock(shared.mutex);
      auto built = SyncClient::build(shared.inner);
      if (auto* c = std::get_if<SyncClient>(&built)) client = std::move(*c);
      base = shared.inner.api;
    }
    if (client) {
      auto result = client->post_empty(base + "/api/sync/heartbeat");
      auto* r = std::get_if<HttpResponse>(&result);
      bool ok = r && is_success(r->status);
      set_status(app_, shared, [&](Status& s) {
        ok ? status_change::heartbeat_ok(s) : status_change::heartbeat_failed(s);
      });
    }
  }

  bool asked = shared.pull_now.exchange(false);
  if (asked || clock.steady() - last_pull_ > options_.pull) {
    last_pull_ = clock.steady();
    if (auto e = pull(app_, shared, options_)) {
      bool unreachable = e->find("error sending request") != std::string::npos;
      std::string message = unreachable ? "Sunucuya ulaşılamıyor" : "Sunucudan çekme: " + *e;
      set_status(app_, shared,
                 [&](Status& s) { status_change::pull_failed(s, unreachable, message); });
    } else if (scan_error) {
      // A pull that went well says nothing about the scan: its failure stays in view.
      set_status(app_, shared, [&](Status& s) { status_change::scan_failed(s, scan_message); });
    }
  }
  return Turn::Active;
}

namespace {

Task<void> run_engine(Runtime* runtime, std::shared_ptr<Engine> engine) {
  for (;;) {
    Engine::Turn outcome = co_await runtime->offload([engine] { return engine->turn(); });
    if (outcome == Engine::Turn::End) co_return;
    auto wait = outcome == Engine::Turn::Paused ? engine->options().paused_wait
                                                : engine->options().idle_wait;
    co_await engine->shared().notify.wait(wait);
  }
}

}  // namespace

void start_engine(App& app, Runtime& runtime, std::shared_ptr<SyncShared> shared,
                  EngineOptions options) {
  uint64_t generation;
  {
    std::lock_guard lock(shared->mutex);
    shared->inner.running = true;
    generation = ++shared->inner.engine_generation;
  }
  shared->pull_now = true;
  auto engine = std::make_shared<Engine>(app, shared, std::move(options), generation);
  // Wakes an engine of an earlier generation, so it ends now rather than after its wait.
  shared->notify.notify();
  runtime.spawn(run_engine(&runtime, std::move(engine)));
}

void stop_engine(SyncShared& shared) {
  {
    std::lock_guard lock(shared.mutex);
    shared.inner.running = false;
  }
  shared.notify.notify();
}

}  // namespace orvane::sync
