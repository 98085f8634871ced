// Scan and commit, first half: which roots are scanned, how files are found and compared with
// the index so that only changed files are hashed, and how vanished files become deletions or
// moves. The second half is in commit.cpp.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "core/text.h"
#include "sync/hashing.h"
#include "sync/ignore.h"
#include "sync/index.h"
#include "sync/paths.h"
#include "sync/root_identity.h"
#include "sync/scan_scope.h"
#include "sync/stages.h"

namespace orvane::sync {

namespace fs = std::filesystem;
using namespace stage;

namespace {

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

// What the service holds at one path of a folder re-joining: its current head (none when the path
// is free or deleted there), the node, and every content the feed ever showed at the path.
struct History {
  int64_t node = 0;
  std::optional<int64_t> head;
  std::string head_hash;
  std::set<std::string> hashes;
};
using Histories = std::map<std::pair<int64_t, std::string>, History>;

// Reads the feed once, from its start, for the trees of the folders re-joining; why not, when the
// service cannot be reached or answers otherwise: the re-join then waits, it never decides
// without the histories.
std::variant<Histories, std::string> read_histories(const SyncClient& client,
                                                    const std::string& base,
                                                    const std::vector<ScanRoot>& roots) {
  Histories out;
  for (int64_t at = 0;;) {
    auto fetched = feed_page(client, base, at);
    if (auto* e = std::get_if<std::string>(&fetched)) return *e;
    const ChangesResp& page = std::get<ChangesResp>(fetched);
    for (const auto& c : page.changes) {
      if (c.kind == "dir") continue;
      const bool wanted = std::any_of(roots.begin(), roots.end(), [&](const ScanRoot& sr) {
        return sr.ns == c.device_id &&
               (sr.root.rel_path.empty() || covers(sr.root.rel_path, c.path));
      });
      if (!wanted) continue;
      History& h = out[{c.device_id, c.path}];
      h.node = c.id;
      h.head = c.is_deleted ? std::nullopt : c.version_id;
      h.head_hash = c.is_deleted ? "" : c.hash.value_or("");
      if (c.hash) h.hashes.insert(*c.hash);
    }
    if (!page.more || page.seq <= at) break;
    at = page.seq;
  }
  return out;
}

// Whether the service holds `hash` among the versions of `node` (conflict versions included,
// which the feed never shows); why it cannot tell otherwise.
std::variant<bool, std::string> node_holds(const SyncClient& client, const std::string& base,
                                           int64_t node, const std::string& hash) {
  auto versions = node_versions(client, base, node);
  if (auto* e = std::get_if<std::string>(&versions)) return *e;
  for (const auto& v : std::get<Json>(versions))
    if (v.is_object() && v.contains("hash") && v["hash"] == hash) return true;
  return false;
}

// How a file of a folder re-joining is settled, from what the service's histories say.
enum class Settle {
  Adopt,        // the service's head holds these bytes: its row is taken, nothing is sent
  TakeService,  // bytes the service holds at the path (older, or deleted since): the catch-up
                // puts the service's state in their place; they stay a version there
  SendNew,      // bytes never seen, on a path free or deleted at the service: sent as new
  Conflict,     // bytes never seen where the service has others: kept there as a conflict
                // version beside the head, which the catch-up brings
  Unknown,      // the service could not tell: the folder's re-join waits
};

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
  std::map<std::pair<int64_t, std::string>, HeldBack> held_back;
  uint64_t generation;
  {
    std::lock_guard lock(shared.mutex);
    generation = shared.inner.engine_generation;
    cfg = shared.inner.cfg;
    dir = shared.inner.dir;
    ignore = shared.inner.ignore;
    held_back = shared.inner.held_back;
  }
  if (!cfg.device_id) return std::nullopt;
  const int64_t own = *cfg.device_id;
  auto opened = db(dir);
  if (auto* e = std::get_if<std::string>(&opened)) return *e;
  Index& index = *std::get<std::unique_ptr<Index>>(opened);

  // A root leaves out what is not its own (scan_scope.h); one that lies where nothing is sent from
  // is not scanned at all.
  std::vector<ScanRoot> roots;
  std::map<std::string, LeftOut> left_out;  // by root folder
  std::vector<std::string> not_scanned;
  {
    const auto all = scan_roots(cfg);
    const KeptOut kept = kept_out(app, cfg, dir);
    for (const auto& sr : all) {
      std::vector<std::string> others;
      for (const auto& other : all)
        if (other.root.local_path != sr.root.local_path) others.push_back(other.root.local_path);
      LeftOut left = left_out_of(sr.root, sr.ns == own, others, kept);
      if (left.whole) {
        not_scanned.push_back(sr.root.local_path);
        continue;
      }
      left_out[sr.root.local_path] = std::move(left);
      roots.push_back(sr);
    }
  }
  std::set<std::pair<int64_t, std::string>> seen;
  std::vector<Item> items;
  std::vector<Vanished> vanished;
  std::set<std::string> unreachable;  // folders whose files are kept from deletion for now
  std::set<std::string> skipped;      // names left out, as shown

  // A folder root must prove that it is the folder synchronised before. One that is away is
  // left alone, and so is a disk mounted below a present root while it is away; a doubtful one
  // re-joins: every file of it is read and settled by the service's histories, none of its rows
  // is trusted as a base or as a reason to delete.
  std::set<std::string> receive_only, announced_before;
  {
    std::lock_guard lock(shared.mutex);
    receive_only = shared.inner.receive_only;
    announced_before = shared.inner.rejoin_announced;
  }
  std::vector<std::string> away, announced, only_receiving, waiting;
  std::map<std::string, RootRecord> rejoining;  // folder → the marker recorded once it re-joined
  for (const auto& sr : roots) {
    if (sr.root.kind == "file") continue;
    const std::string& folder = sr.root.local_path;
    switch (prove_root(index, sr.ns, sr.root, roots_of(roots, sr.ns))) {
      case RootPresence::Present: {
        receive_only.erase(folder);
        announced_before.erase(folder);
        const auto mounts = away_mounts(index, sr.root);
        away.insert(away.end(), mounts.begin(), mounts.end());
        break;
      }
      case RootPresence::Away:
        away.push_back(folder);
        break;
      case RootPresence::Doubtful:
        if (root_known(index, sr.root) && announced_before.insert(folder).second)
          announced.push_back(folder);
        if (auto fresh = write_fresh_marker(folder)) {
          rejoining[folder] = *fresh;
          receive_only.erase(folder);
          break;
        }
        // A folder that cannot hold a marker is never proved: it only receives. Its rows go once,
        // so nothing in it is taken for synchronised.
        if (receive_only.insert(folder).second)
          index.in_transaction([&] {
            index.forget_live(sr.ns, sr.root.rel_path);
            index.set_behind(folder, 0);
          });
        only_receiving.push_back(folder);
        break;
    }
  }
  // A re-join decides nothing without the service's histories: while they cannot be read, its
  // folders wait, and are tried again by the next run.
  std::optional<SyncClient> client;
  std::string base;
  std::optional<Histories> histories;
  std::optional<std::string> unheard;  // why the service's histories could not be read
  if (!rejoining.empty()) {
    std::vector<ScanRoot> joining;
    for (const auto& sr : roots)
      if (rejoining.count(sr.root.local_path)) joining.push_back(sr);
    {
      std::lock_guard lock(shared.mutex);
      auto built = SyncClient::build(shared.inner);
      if (auto* e = std::get_if<std::string>(&built)) unheard = *e;
      else client = std::get<SyncClient>(std::move(built));
      base = shared.inner.api;
    }
    if (client) {
      auto read = read_histories(*client, base, joining);
      if (auto* e = std::get_if<std::string>(&read)) unheard = *e;
      else histories = std::get<Histories>(std::move(read));
    }
    if (!histories) {
      for (const auto& [folder, record] : rejoining) waiting.push_back(folder);
      rejoining.clear();
    }
  }
  auto settle = [&](int64_t ns, const std::string& rel, const std::string& hash) {
    auto it = histories->find({ns, rel});
    if (it == histories->end()) return Settle::SendNew;
    const History& h = it->second;
    if (h.head && h.head_hash == hash) return Settle::Adopt;
    if (h.hashes.count(hash)) return Settle::TakeService;
    auto holds = node_holds(*client, base, h.node, hash);
    if (auto* e = std::get_if<std::string>(&holds)) {
      unheard = *e;
      return Settle::Unknown;
    }
    if (std::get<bool>(holds)) return Settle::TakeService;
    return h.head ? Settle::Conflict : Settle::SendNew;
  };
  for (const auto& folder : announced) {
    const std::string text = to_valid_utf8(folder) +
                             " klasörü doğrulanamadı (kopya, geri yükleme ya da silinmiş kimlik "
                             "dosyası); sunucudaki ağaçla yeniden birleştiriliyor, hiçbir şey "
                             "silinmiyor";
    warn(options, "sync: " + text);
    try {
      app.emit(kEventError, Json{{"message", text}});
    } catch (...) {
    }
  }
  // The folders nothing is sent from or deleted for in this run.
  std::vector<std::string> left = away;
  left.insert(left.end(), only_receiving.begin(), only_receiving.end());
  left.insert(left.end(), waiting.begin(), waiting.end());
  auto left_alone = [&](const std::string& folder) {
    return std::find(left.begin(), left.end(), folder) != left.end();
  };
  auto in_away_root = [&](const fs::path& local) {
    return std::any_of(left.begin(), left.end(),
                       [&](const std::string& folder) { return is_within(local, folder); });
  };
  std::set<std::string> touched;  // present folders this run sends something from

  for (const auto& sr : roots) {
    const int64_t ns = sr.ns;
    const std::vector<RootCfg> roots_of_ns = roots_of(roots, ns);
    const fs::path root_path = sr.root.local_path;
    const bool rejoin = rejoining.count(sr.root.local_path) > 0;
    const LeftOut& not_its_own = left_out[sr.root.local_path];
    // A root that is away, missing or cannot be reached is left alone entirely: an unmounted disk
    // or a removed folder must never turn into deletions on the service.
    if (left_alone(sr.root.local_path)) continue;
    if (sr.root.kind == "file" && presence(root_path) != Presence::Exists) continue;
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
      // The device of each folder on the way down, to find the disks mounted below the root.
      std::vector<dev_t> devices;
      if (struct stat st {}; ::stat(root_path.c_str(), &st) == 0) devices.push_back(st.st_dev);
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        auto status = it->symlink_status(sec);
        if (sec) continue;
        bool is_dir = fs::is_directory(status);
        if (!not_its_own.paths.empty() && not_its_own.paths.count(it->path().native())) {
          if (is_dir) it.disable_recursion_pending();
          continue;
        }
        if (is_ignored(matcher ? &*matcher : nullptr, it->path(), is_dir)) {
          if (is_dir) it.disable_recursion_pending();
          continue;
        }
        if (is_dir) {
          // A disk mounted below the root that is away is left alone like an away root.
          if (left_alone(it->path().string())) {
            it.disable_recursion_pending();
            continue;
          }
          const auto depth = static_cast<size_t>(it.depth());
          if (depth < devices.size()) {
            devices.resize(depth + 1);
            struct stat st {};
            const dev_t here =
                ::lstat(it->path().c_str(), &st) == 0 ? st.st_dev : devices[depth];
            if (here != devices[depth])
              index.add_mount_point(root_path.string(), it->path().string());
            devices.push_back(here);
          }
        }
        // Every local name maps to one server path and back; a name that cannot is left out,
        // and said so once.
        if (unsyncable_name(it->path().filename().native())) {
          skipped.insert(escaped_path(it->path().native()));
          bool first;
          {
            std::lock_guard lock(shared.mutex);
            first = shared.inner.unsyncable_warned.insert(it->path().native()).second;
          }
          if (first)
            warn(
                options,
                "sync: adı UTF-8 olmadığı, \\ ya da denetim karakteri içerdiği için eşitlenmedi: " +
                    escaped_path(it->path().native()));
          if (is_dir) it.disable_recursion_pending();
          continue;
        }
        if (fs::is_regular_file(status)) files.push_back(it->path());
      }
    }

    const size_t first_item = items.size();
    bool unsettled = false;  // a file of a folder re-joining the service could not tell about
    for (const auto& f : files) {
      if (!rejoin && !matches_dirty(f, paths)) continue;
      auto rel = to_rel(sr.root, f);
      if (!rel) continue;
      seen.insert({ns, *rel});
      struct stat st {};
      // A file root may name a pipe or a device: only regular files are read.
      if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const int64_t size = st.st_size;
      const int64_t mtime = stat_mtime_ms(st);
      const auto inode = static_cast<int64_t>(st.st_ino);
      const int64_t ctime = stat_ctime_ns(st);
      auto row = index.get(ns, *rel);
      // Unchanged: the same size and time, and the same file (inode and change time), so a
      // file replaced by another of the same size and time is read again.
      if (!rejoin && row && row->version_id && row->size == size && row->mtime == mtime) {
        if (row->inode == inode && row->ctime == ctime) continue;
        if (row->inode == 0) {  // written before inodes were kept: taken as it is, once
          IndexRow known = *row;
          known.inode = inode;
          known.ctime = ctime;
          index.put(ns, *rel, known);
          continue;
        }
      }
      std::variant<FileHash, std::error_code> hashed;
      auto held = held_back.find({ns, *rel});
      if (held != held_back.end() && held->second.size == size && held->second.mtime == mtime &&
          held->second.inode == inode && held->second.ctime == ctime)
        hashed = held->second.hash;  // refused before and not changed since
      else
        hashed = hash_file(f);
      if (!std::holds_alternative<FileHash>(hashed)) continue;
      auto& h = std::get<FileHash>(hashed);
      // The bytes its row names, so a version the service holds: in a folder re-joining, the
      // catch-up then brings the service's head if that is newer.
      if (row && row->version_id && row->hash == h.hash) {
        IndexRow same{size, mtime, h.hash, row->version_id};
        same.inode = inode;
        same.ctime = ctime;
        if (rejoin) same.seq = 0;
        index.put(ns, *rel, same);
        continue;
      }
      if (rejoin) {
        const Settle how = settle(ns, *rel, h.hash);
        if (how == Settle::Unknown) {
          unsettled = true;
          break;
        }
        if (how == Settle::Adopt || how == Settle::TakeService) {
          // Version 0 comes before every version of the feed, so the catch-up puts the
          // service's head, or its deletion, in place of bytes it holds as an older version.
          const History& known = histories->at({ns, *rel});
          IndexRow kept{size, mtime, h.hash,
                        how == Settle::Adopt ? known.head : std::optional<int64_t>(0), 0};
          kept.inode = inode;
          kept.ctime = ctime;
          index.put(ns, *rel, kept, known.node);
          continue;
        }
      }
      Item item;
      item.change.path = *rel;
      item.change.size = h.size;
      item.change.hash = h.hash;
      item.change.blocks = h.blocks;
      item.change.mtime = iso_from_seconds(st.st_mtim.tv_sec);
      if (row && row->version_id && !rejoin) item.change.base_version_id = row->version_id;
      item.rejoining = rejoin;
      item.local = f;
      item.anchor = matcher_dir;
      item.blocks = h.blocks;
      item.ns = ns;
      item.size = size;
      item.mtime = mtime;
      item.inode = inode;
      item.ctime = ctime;
      items.push_back(std::move(item));
    }

    if (unsettled) {
      items.erase(items.begin() + static_cast<long>(first_item), items.end());
      rejoining.erase(sr.root.local_path);
      waiting.push_back(sr.root.local_path);
      left.push_back(sr.root.local_path);
      continue;
    }
    const auto rows = index.list_prefix(ns, sr.root.rel_path);
    std::vector<Vanished> gone;
    for (const auto& entry : rows) {
      const std::string& rel = entry.first;
      const IndexRow& row = entry.second;
      if (seen.count({ns, rel})) continue;
      auto back = root_for_rel(roots_of_ns, rel);
      if (!back || in_away_root(back->local) || in_left_out(back->local, not_its_own)) continue;
      // Missing from a folder re-joining is no deletion: the catch-up brings the file back.
      if (rejoin && is_within(back->local, root_path)) {
        index.remove(ns, rel);
        continue;
      }
      if (!matches_dirty(back->local, paths)) continue;
      // Only a file that certainly does not exist is gone, or one a folder took the place of;
      // one that cannot be looked at now (permissions, I/O errors, a linked folder whose disk is
      // away) is not a deletion.
      struct stat st {};
      const Presence there = presence(back->local, &st);
      if (there == Presence::Unknown || (there == Presence::Exists && !S_ISDIR(st.st_mode)))
        continue;
      if (auto folder = blocked_by(root_path, back->local)) {
        unreachable.insert(folder->string());
        continue;
      }
      // Listed once even when two roots of the namespace list it.
      bool listed = std::any_of(vanished.begin(), vanished.end(),
                                [&](const Vanished& v) { return v.ns == ns && v.rel == rel; });
      if (!listed) gone.push_back({ns, rel, row});
    }
    if (!rejoin && !file_root && (items.size() > first_item || !gone.empty()))
      touched.insert(sr.root.local_path);
    vanished.insert(vanished.end(), gone.begin(), gone.end());
  }

  // Moves: a new file with the content of a vanished one of the same namespace.
  std::set<std::pair<int64_t, std::string>> taken;
  for (auto& item : items) {
    if (item.change.base_version_id || item.change.del || !item.change.hash || item.rejoining)
      continue;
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
  // Deletions follow the new and changed files, except those in the way of one: a file that a
  // folder of the same name replaced, or files of a folder that a file replaced. Those go first,
  // so the service, and every device reading its feed, removes what was there before the new
  // entry arrives.
  std::set<std::pair<int64_t, std::string>> arriving;
  for (const auto& item : items) arriving.insert({item.ns, item.change.path});
  auto in_the_way = [&](const Vanished& v) {
    auto below = arriving.lower_bound({v.ns, v.rel + "/"});
    if (below != arriving.end() && below->first == v.ns &&
        below->second.compare(0, v.rel.size() + 1, v.rel + "/") == 0)
      return true;
    for (size_t slash = v.rel.find('/'); slash != std::string::npos;
         slash = v.rel.find('/', slash + 1))
      if (arriving.count({v.ns, v.rel.substr(0, slash)})) return true;
    return false;
  };
  std::vector<Item> first;
  for (const auto& v : vanished) {
    Item item;
    item.change.path = v.rel;
    item.change.del = true;
    item.ns = v.ns;
    (in_the_way(v) ? first : items).push_back(std::move(item));
  }
  if (!first.empty()) {
    std::move(items.begin(), items.end(), std::back_inserter(first));
    items = std::move(first);
  }
  std::optional<std::string> failure;
  bool committed = true;
  if (!items.empty())
    failure = upload_and_commit(app, shared, items, index, own, generation, options, committed);
  if (committed)
    for (const auto& [folder, record] : rejoining) complete_rejoin(index, folder, record);
  // A re-join that waits for the service fails the run as the service's answer would, so it is
  // told as offline or as an error and tried again.
  if (!failure && unheard && !waiting.empty())
    failure = rejoin_waits_message(waiting) + " (" + *unheard + ")";
  for (const auto& folder : touched) advance_marker(index, folder);
  // What this run left for later stays in the status until a later run finds it gone; the page
  // is told when a name left out is new.
  std::optional<std::string> skipped_message;
  bool new_names;
  {
    std::lock_guard lock(shared.mutex);
    // What a scan found belongs to the state it began with: after a sign-out or another account's
    // start it is dropped.
    if (shared.inner.engine_generation != generation) return failure;
    auto& known = shared.inner.skipped_local;
    new_names = !std::includes(known.begin(), known.end(), skipped.begin(), skipped.end());
    known = std::move(skipped);
    skipped_message = skipped_names_message(shared.inner);
    shared.inner.receive_only = receive_only;
    shared.inner.rejoin_announced = announced_before;
    Holds& holds = shared.inner.holds;
    holds.away_scan = std::set<std::string>(away.begin(), away.end());
    holds.notes.clear();
    if (!only_receiving.empty()) holds.notes.push_back(receive_only_message(only_receiving));
    if (!not_scanned.empty()) holds.notes.push_back(not_scanned_message(not_scanned));
    if (!waiting.empty()) holds.notes.push_back(rejoin_waits_message(waiting));
    if (!unreachable.empty()) {
      std::string list;
      for (const auto& folder : unreachable) list += (list.empty() ? "" : ", ") + folder;
      holds.notes.push_back("Klasöre ulaşılamıyor, silinenler gönderilmedi: " + list);
    }
  }
  if (skipped_message && new_names) {
    try {
      app.emit(kEventError, Json{{"message", *skipped_message}});
    } catch (...) {
    }
  }
  set_status(app, shared, generation, [](Status&) {});
  return failure;
}

}  // namespace orvane::sync
