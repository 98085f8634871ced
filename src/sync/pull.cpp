// Pull: the service's change feed, read page by page from lastSeq, placed on disk where each
// change belongs, with the index kept in step.
#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "sync/edited_copies.h"
#include "sync/hashing.h"
#include "sync/index.h"
#include "sync/index_recovery.h"
#include "sync/open_conflicts.h"
#include "sync/paths.h"
#include "sync/placed_file.h"
#include "sync/root_identity.h"
#include "sync/stages.h"

namespace orvane::sync {

namespace fs = std::filesystem;
using namespace stage;

namespace {

struct PullPage {
  SyncConfig cfg;
  std::map<int64_t, std::string> slugs;
  std::set<std::string> receive_only;  // root folders that cannot hold a marker
  int64_t replayed_to = 0;             // see Inner::feed_replayed_to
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
// its last synchronisation, or that arrived after the deletion at `seq`; folders left empty go
// too.
void remove_folder_keeping_local_work(Index& index, int64_t ns, const std::string& rel,
                                      const fs::path& target, int64_t seq) {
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
    if (!row || (row->seq && *row->seq >= seq)) continue;
    auto h = hash_file(it->path());
    if (auto* fh = std::get_if<FileHash>(&h); fh && fh->hash == row->hash) {
      fs::remove(it->path(), sec);
      index.bury(ns, child, seq);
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
// again (after a rewind, or a page read twice) must never put an older version back, nor bring
// back a file deleted since. Versions tell: a row's feed position may be the one a commit
// answered, which can lie past another device's later change of the same file.
bool superseded(const NodeChange& c, const IndexRow& row) {
  if (c.is_deleted && row.deleted) return true;
  // A node made live again after its deletion (restored from the trash) may carry the very
  // version the deletion row kept: its feed position tells it is newer.
  if (row.deleted && row.seq && c.seq > *row.seq) return false;
  if (c.version_id && row.version_id) {
    if (c.is_deleted) return *c.version_id < *row.version_id;
    // One version is one content. The row's version with other content is the head that the
    // bytes here were set beside when the service kept them as a conflict version: they stay
    // while the conflict is open, and give way to what the service holds once an entry after
    // the row's tells it was settled (theirs taken, mine kept as a copy beside it, or mine
    // made current).
    if (*c.version_id == *row.version_id && c.hash && *c.hash != row.hash)
      return c.has_conflict || !row.seq || c.seq <= *row.seq;
    return *c.version_id <= *row.version_id;
  }
  return row.seq && c.seq <= *row.seq;  // nothing else to tell by
}

// Applies the changes of one feed page. Returns a failure that ends the pull (the page is then
// read again); a change that cannot be placed here is passed over with a warning instead, so one
// bad name or folder never holds back every later change.
//
// A change whose place is away (a root folder whose identity is not proved, a missing root or
// mirror folder) is never lost: the place is set behind at the change's feed position, and once
// it is back the catch-up (see catch_up_places) applies what it missed. The feed position of the
// pull itself moves on, so one place that is away costs the others nothing. Applying a change
// twice does no harm: the index tells what is already in place.
class PageApplier {
 public:
  PageApplier(App& app, SyncShared& shared, const EngineOptions& options, const SyncClient& client,
              std::string base, int64_t own, PullTicket ticket, PullPage snap, Index& index,
              int64_t since, bool catching_up = false)
      : app_(app),
        shared_(shared),
        options_(options),
        client_(client),
        base_(std::move(base)),
        own_(own),
        ticket_(ticket),
        snap_(std::move(snap)),
        index_(index),
        since_(since),
        catching_up_(catching_up),
        roots_(scan_roots(snap_.cfg)),
        receive_only_(snap_.receive_only) {}

  // Nothing when the change was applied, passed over or held; a failure text otherwise.
  std::optional<std::string> apply(const NodeChange& c);

  // The places that were away for some change of this page.
  const std::vector<std::string>& away() const { return away_list_; }
  // Whether some own change of this page was left to a catch-up of its folder.
  bool left_to_catch_up() const { return left_to_catch_up_; }
  // The root folders whose files this page placed or removed.
  const std::set<std::string>& touched() const { return touched_; }
  // Whether something may be placed in `place` now: a root folder proved present (or one that
  // can only receive), a folder or mirror base that exists; Gone for a place no longer set up.
  enum class Reach { Yes, Away, Gone };
  Reach reach(const std::string& place);

 private:
  void pass_over(const std::string& path, const std::string& why);
  void touch(const fs::path& target);
  void skip_name(const NodeChange& c);
  std::optional<fs::path> away_place(const NodeChange& c, const Placement& placement);
  bool two_way(const NodeChange& c, const Placement& placement) const;
  void edited_copy(const NodeChange& c, const Placement& placement, bool kept_over);
  void hold(const NodeChange& c, const fs::path& folder);
  bool already_here(const NodeChange& c);
  void leave_to_catch_up(const NodeChange& c);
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
  int64_t since_;  // the position the page was read after
  bool catching_up_;
  std::vector<ScanRoot> roots_;
  std::set<std::string> receive_only_;
  std::map<std::string, RootPresence> proved_;  // root folder → its identity, once per page
  std::vector<std::string> away_list_;
  std::set<std::string> touched_;
  bool left_to_catch_up_ = false;
};

void PageApplier::touch(const fs::path& target) {
  for (const auto& sr : roots_)
    if (sr.root.kind != "file" && is_within(target, sr.root.local_path))
      touched_.insert(sr.root.local_path);
}

// A name the scan would never follow is not placed either: said at once, and shown in the status
// until the file is deleted at the service.
void PageApplier::skip_name(const NodeChange& c) {
  const std::string shown = escaped_path(c.path);
  {
    std::lock_guard lock(shared_.mutex);
    if (c.is_deleted) {
      shared_.inner.skipped_remote.erase(shown);
      return;
    }
    if (!shared_.inner.skipped_remote.insert(shown).second) return;
  }
  pass_over(shown, "adı UTF-8 olmadığı, \\ ya da denetim karakteri içerdiği için eşitlenemez");
}

void PageApplier::pass_over(const std::string& path, const std::string& why) {
  warn(options_, "sync: indirilemedi " + path + " (" + why + ")");
  try {
    app_.emit(kEventError,
              Json{{"message", "Sunucudan çekme: " + path + " indirilemedi (" + why + ")"}});
  } catch (...) {
  }
}

std::optional<fs::path> PageApplier::away_place(const NodeChange& c, const Placement& placement) {
  return stage::away_place(index_, roots_, own_, c.device_id, placement, proved_, receive_only_);
}

PageApplier::Reach PageApplier::reach(const std::string& place) {
  for (const auto& sr : roots_) {
    if (sr.root.kind == "file" || sr.root.local_path != place) continue;
    Placement inside{fs::path(place) / kRootMarker, place};
    return stage::away_place(index_, roots_, own_, sr.ns, inside, proved_, receive_only_)
               ? Reach::Away
               : Reach::Yes;
  }
  // A disk mounted below a root.
  for (const auto& sr : roots_) {
    if (sr.root.kind == "file" || !is_within(place, sr.root.local_path)) continue;
    const auto mounts = index_.mount_points(sr.root.local_path);
    if (std::find(mounts.begin(), mounts.end(), place) == mounts.end()) continue;
    Placement inside{fs::path(place) / kRootMarker, place};
    return stage::away_place(index_, roots_, own_, sr.ns, inside, proved_, receive_only_)
               ? Reach::Away
               : Reach::Yes;
  }
  const fs::path base = mirror_base(snap_.cfg);
  bool known = base.string() == place;
  for (const auto& sr : roots_)
    known =
        known || (sr.root.kind == "file" && fs::path(sr.root.local_path).parent_path() == place);
  if (!known) return Reach::Gone;
  if (presence(place) == Presence::Exists) return Reach::Yes;
  return place == base.string() && presence(base.parent_path()) == Presence::Exists ? Reach::Yes
                                                                                    : Reach::Away;
}

// Whether the place is scanned too (an own root, a two-way share folder): local edits there are
// sent by the next scan.
bool PageApplier::two_way(const NodeChange& c, const Placement& placement) const {
  return std::any_of(roots_.begin(), roots_.end(), [&](const ScanRoot& sr) {
    return sr.ns == c.device_id && is_within(placement.target, sr.root.local_path);
  });
}

// A copy in a receive-only mirror that was edited here is kept, and so stops following its
// source; `kept_over`: the change is a version the copy would have taken but for the edit.
void PageApplier::edited_copy(const NodeChange& c, const Placement& placement, bool kept_over) {
  if (!two_way(c, placement))
    report_edited_copy(app_, shared_, options_, c.device_id, c.path, placement.target,
                       kept_over ? std::optional<int64_t>(c.seq) : std::nullopt);
}

void PageApplier::hold(const NodeChange& c, const fs::path& folder) {
  const std::string name = folder.string();
  index_.set_behind(name, std::max(since_, c.seq - 1));
  if (std::find(away_list_.begin(), away_list_.end(), name) == away_list_.end()) {
    away_list_.push_back(name);
    warn(options_, "sync: " + away_message({name}));
  }
}

// Whether the index already reflects the change or a later one of the file (a deletion row
// made before the change does not).
bool PageApplier::already_here(const NodeChange& c) {
  const auto entry = index_.entry(c.device_id, c.path);
  return entry && superseded(c, *entry);
}

// Sets the folder of the change's own root behind at the change, for the catch-up at the end
// of this pull (or of the next one).
void PageApplier::leave_to_catch_up(const NodeChange& c) {
  const auto placement = place(snap_.cfg, snap_.slugs, c.device_id, c.path);
  if (!placement) return;
  for (const auto& sr : roots_) {
    if (sr.ns != own_) continue;
    std::string folder;
    if (sr.root.kind == "file" && placement->target == fs::path(sr.root.local_path))
      folder = fs::path(sr.root.local_path).parent_path().string();
    else if (sr.root.kind != "file" && is_within(placement->target, sr.root.local_path))
      folder = sr.root.local_path;
    else
      continue;
    index_.set_behind(folder, std::max(since_, c.seq - 1));
    left_to_catch_up_ = true;
    return;
  }
}

std::optional<std::string> PageApplier::apply(const NodeChange& c) {
  // This device's own change is here already where the index names its version or a later one.
  // One it does not name (a home restored from a backup with its index, a row that was lost) is
  // left to a catch-up of its folder, which places only the newest entry of each file, so no
  // file deleted since comes back even for a moment. Its deletions are applied all the same, so a
  // feed read again from its start (whose deletion rows were pruned) ends with them deleted.
  // Folders are made by the files placed in them.
  if (c.author_device_id == own_ && c.device_id == own_ && !c.is_deleted && !catching_up_) {
    if (c.kind != "dir" && !already_here(c)) leave_to_catch_up(c);
    return std::nullopt;
  }
  if (c.has_conflict && c.device_id == own_)
    list_conflict(app_, shared_, ticket_.engine, client_, base_, c, clock_of(options_).now_iso());
  bool unfollowed = false;
  auto placement = place(snap_.cfg, snap_.slugs, c.device_id, c.path, &unfollowed);
  // No entry of the feed ever takes the place of a root's identity marker, nor a name the scan
  // leaves out as one of its temporary copies (it could never be sent back or removed).
  if (placement && is_marker_name(placement->target.filename().string())) {
    warn(options_, "sync: " + c.path + " yerleştirilmedi (klasör kimliğinin adı)");
    return std::nullopt;
  }
  if (!placement) {
    if (unfollowed || has_control_byte(c.path)) skip_name(c);
    return std::nullopt;
  }
  const bool mirror = c.device_id != own_;
  std::optional<IndexRow> row;
  if (c.kind != "dir") {
    // A deletion row counts too: an older entry read again never brings a deleted file back.
    auto entry = index_.entry(c.device_id, c.path);
    if (entry && superseded(c, *entry)) return std::nullopt;
    if (entry && !entry->deleted) row = entry;
  }
  if (auto folder = away_place(c, *placement)) {
    hold(c, *folder);
    return std::nullopt;
  }
  if (c.kind == "dir") {
    apply_folder(c, *placement, mirror);
    return std::nullopt;
  }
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
      remove_folder_keeping_local_work(index_, c.device_id, c.path, target, c.seq);
      touch(target);
    } else if (may_create(placement, mirror)) {
      open_placed_folder(placement.anchor, target, true);
    } else {
      hold(c, placement.anchor);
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
  }
  // Only a file still holding what was synchronised goes; local work stays for the next scan.
  if (file && file->stamp().regular()) {
    auto h = hash_file(placement.target);
    auto* fh = std::get_if<FileHash>(&h);
    if (fh && fh->hash == row.hash) {
      try {
        file->remove(file->name());
        touch(placement.target);
      } catch (const std::system_error&) {
      }
    } else if (fh) {
      edited_copy(c, placement, false);
    }
  }
  index_.bury(c.device_id, c.path, c.seq);
}

std::optional<std::string> PageApplier::apply_file(const NodeChange& c, const Placement& placement,
                                                   bool mirror,
                                                   const std::optional<IndexRow>& row) {
  const fs::path& target = placement.target;
  if (row && row->hash == *c.hash) {
    IndexRow same = *row;
    same.version_id = c.version_id;
    same.seq = c.seq;
    index_.put(c.device_id, c.path, same, c.id);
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
    FileStamp before = file ? file->stamp() : FileStamp{};
    if (before.type == S_IFDIR) {
      // A folder that a file replaced at the source: its files were deleted before (the
      // deletion is committed first), so an empty folder gives way; one still holding files
      // stays, and so does the file's old place.
      try {
        file->remove_empty_folder(file->name());
      } catch (const std::system_error&) {
      }
      before = file->stamp();
    }
    if (before.exists) {
      if (!before.regular()) {
        pass_over(c.path, "hedefte dosya olmayan bir öğe var");
        return std::nullopt;
      }
      auto h = hash_file(target);
      auto* fh = std::get_if<FileHash>(&h);
      if (fh && fh->hash == *c.hash) {
        index_.put(c.device_id, c.path, before.row(*c.hash, c.version_id, c.seq), c.id);
        return std::nullopt;
      }
      // The local file was changed (or created) here and not yet committed: keep it; the next
      // scan sends it and the service keeps both contents.
      if (!fh || !row || fh->hash != row->hash) {
        if (fh && (row || c.seq > snap_.replayed_to)) edited_copy(c, placement, row.has_value());
        return std::nullopt;
      }
    }
    if (!may_create(placement, mirror)) {
      hold(c, placement.anchor);
      return std::nullopt;
    }
    if (!file) file = reach(true);

    std::string name = last_component(c.path);
    set_status(app_, shared_, ticket_.engine,
               [&](Status& s) { status_change::download_started(s, name); });
    float reported = 0;
    auto progress = [&](uint64_t received, std::optional<uint64_t> length) {
      uint64_t total =
          length ? *length : static_cast<uint64_t>(std::max<int64_t>(c.size.value_or(0), 0));
      if (total < 2) total = 1;
      float fraction = static_cast<float>(received) / static_cast<float>(total);
      // One report per percent at most: a large file arrives in many thousand pieces.
      if (fraction - reported >= 0.01f || received == total) {
        reported = fraction;
        set_status(app_, shared_, ticket_.engine,
                   [&](Status& s) { status_change::download_progress(s, fraction); });
      }
    };
    const TempName temp_name(target, file->name() + ".trevix-tmp");
    const std::string& temp = temp_name.name();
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
    index_.put(c.device_id, c.path, file->stamp().row(*c.hash, c.version_id, c.seq), c.id);
    touch(target);
    return std::nullopt;
  } catch (const std::system_error& e) {
    if (transient_disk_error(e.code().value())) return e.code().message();
    pass_over(c.path, e.code().message());
    return std::nullopt;
  }
}

// What a page placed or removed in a root folder is part of what the folder holds from now on:
// a backup or copy made before it carries an older generation.
void advance_markers(Index& index, const PageApplier& applier) {
  for (const auto& folder : applier.touched()) advance_marker(index, folder);
}

void add_once(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// What a page is applied with: the configuration as it is now and an index connection.
struct Opened {
  PullPage snap;
  std::unique_ptr<Index> index;
};

std::variant<Opened, std::string> open_for_page(SyncShared& shared) {
  Opened o;
  fs::path dir;
  {
    std::lock_guard lock(shared.mutex);
    o.snap.cfg = shared.inner.cfg;
    o.snap.slugs = shared.inner.device_slugs;
    o.snap.receive_only = shared.inner.receive_only;
    o.snap.replayed_to = shared.inner.feed_replayed_to;
    dir = shared.inner.dir;
  }
  auto opened = db(dir);
  if (auto* e = std::get_if<std::string>(&opened)) return *e;
  o.index = std::move(std::get<std::unique_ptr<Index>>(opened));
  return o;
}

// Brings the places that missed feed entries (while away, or since they re-joined) up to date:
// for each place that can be reached now, the feed is read again from the place's position up
// to `until` (where the pull itself goes on from) and the newest entry of each of its files and
// folders is applied, this device's own entries included (a restored folder lacks files this
// device sent). The index decides as in any pull:
// what is already in place is left, local work is kept, and a file only the service has is
// downloaded. A place still away costs one check and no request.
std::optional<std::string> catch_up_places(App& app, SyncShared& shared,
                                           const EngineOptions& options, const SyncClient& client,
                                           const std::string& base, int64_t own,
                                           const PullTicket& ticket, int64_t until,
                                           std::vector<std::string>& away) {
  auto opened = open_for_page(shared);
  if (auto* e = std::get_if<std::string>(&opened)) return *e;
  auto& [snap, index] = std::get<Opened>(opened);
  std::vector<std::pair<std::string, int64_t>> due;
  {
    PageApplier probe(app, shared, options, client, base, own, ticket, snap, *index, 0);
    for (const auto& [place, since] : index->places_behind()) {
      switch (probe.reach(place)) {
        case PageApplier::Reach::Gone:
          index->caught_up(place, since);
          break;
        case PageApplier::Reach::Away:
          add_once(away, place);
          break;
        case PageApplier::Reach::Yes:
          if (since < until)
            due.emplace_back(place, since);
          else
            index->caught_up(place, since);
          break;
      }
    }
  }
  for (const auto& [folder, since] : due) {
    std::map<std::pair<int64_t, std::string>, NodeChange> newest;
    for (int64_t at = since;;) {
      auto fetched = feed_page(client, base, at);
      if (auto* e = std::get_if<std::string>(&fetched)) return *e;
      const ChangesResp& page = std::get<ChangesResp>(fetched);
      for (const auto& c : page.changes) {
        if (c.seq > until) break;
        auto placement = sync::place(snap.cfg, snap.slugs, c.device_id, c.path);
        if (placement && is_within(placement->target, folder)) newest[{c.device_id, c.path}] = c;
      }
      if (!page.more || page.seq <= at || page.seq >= until) break;
      at = page.seq;
    }
    std::vector<NodeChange> ordered;
    ordered.reserve(newest.size());
    for (auto& [key, c] : newest) ordered.push_back(std::move(c));
    std::sort(ordered.begin(), ordered.end(),
              [](const NodeChange& a, const NodeChange& b) { return a.seq < b.seq; });
    PageApplier applier(app, shared, options, client, base, own, ticket, snap, *index, since,
                        /*catching_up=*/true);
    for (const auto& c : ordered) {
      if (!still_current(shared, ticket)) return std::nullopt;
      if (auto failure = applier.apply(c)) {
        advance_markers(*index, applier);
        return failure;
      }
    }
    advance_markers(*index, applier);
    const auto& missed = applier.away();
    if (std::find(missed.begin(), missed.end(), folder) != missed.end()) {
      add_once(away, folder);
      continue;
    }
    index->caught_up(folder, since);
  }
  return std::nullopt;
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
  std::vector<std::string> away;  // the places that were away for some change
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
  // A new index never reuses the feed position kept for the old one (index_recovery.h).
  int64_t held_position;
  {
    auto opened = open_for_page(shared);
    if (auto* e = std::get_if<std::string>(&opened)) return *e;
    if (!still_current(shared, ticket)) return std::nullopt;
    held_position = align_feed_position(app, shared, *std::get<Opened>(opened).index, options);
    std::lock_guard lock(shared.mutex);
    seq = shared.inner.cfg.last_seq;
    ticket.feed = shared.inner.feed_generation;
  }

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

  // Places that missed entries before this pull's position catch up first; what follows is
  // then applied to every place in feed order.
  if (auto failure = catch_up_places(app, shared, options, *client, base, *own, ticket,
                                     std::max(seq, held_position), away))
    return failure;
  if (!still_current(shared, ticket)) return std::nullopt;

  bool left_to_catch_up = false;  // own changes this pull left to a catch-up of their folder
  for (;;) {
    auto fetched = feed_page(*client, base, seq);
    if (auto* e = std::get_if<std::string>(&fetched)) return *e;
    const ChangesResp& page = std::get<ChangesResp>(fetched);

    auto opened = open_for_page(shared);
    if (auto* e = std::get_if<std::string>(&opened)) return *e;
    auto& [snap, index] = std::get<Opened>(opened);
    PageApplier applier(app, shared, options, *client, base, *own, ticket, std::move(snap), *index,
                        seq);
    for (const auto& c : page.changes) {
      if (!still_current(shared, ticket)) return std::nullopt;
      if (auto failure = applier.apply(c)) {
        advance_markers(*index, applier);
        return failure;
      }
    }
    advance_markers(*index, applier);
    for (const auto& folder : applier.away()) add_once(away, folder);
    left_to_catch_up = left_to_catch_up || applier.left_to_catch_up();

    index->set_fed_to(page.seq);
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
    if (left_to_catch_up) {
      if (auto failure = catch_up_places(app, shared, options, *client, base, *own, ticket, seq,
                                         away))
        return failure;
      if (!still_current(shared, ticket)) return std::nullopt;
    }
    index->prune_deletions(seq - options.deletion_margin);
    std::string now = clock.now_iso();
    {
      std::lock_guard lock(shared.mutex);
      if (shared.inner.engine_generation != ticket.engine) return std::nullopt;
      shared.inner.holds.away_pull = std::set<std::string>(away.begin(), away.end());
      pull_reached_end(shared.inner);
    }
    set_status(app, shared, ticket.engine,
               [&](Status& s) { status_change::pull_done(s, now, seq); });
    try {
      app.emit(kEventChanged, Json::object());
    } catch (...) {
    }
    return std::nullopt;
  }
}

}  // namespace orvane::sync
