// Scan and commit, second half: the service is made to hold every block the changes refer to,
// the changes are committed tree by tree, and each result is applied to the index.
//
// One refused change never blocks the rest. A request the service refuses (an answer outside
// 200 to 299 that is not a "try again later") is split in halves until the refusal is narrowed
// to single changes; those are held back with their error and everything else is committed.
// Only a request that cannot be sent, or a service asking to be tried later, ends the run.
#include <functional>
#include <map>
#include <set>

#include "sync/hashing.h"
#include "sync/placed_file.h"
#include "sync/stages.h"

namespace orvane::sync::stage {

namespace {

// Answers that say the service as a whole cannot take requests now: splitting them is useless.
bool try_later(long status) {
  return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

// A service that refuses this many files, each sent on its own, and accepts nothing refuses
// everything: the run ends instead of sending every change on its own. Only single files count:
// the requests that split a refusal down to its files say nothing about the rest.
constexpr size_t kRefusalsAlone = 16;

class CommitRun {
 public:
  CommitRun(App& app, SyncShared& shared, std::vector<Item>& items, Index& index, int64_t own,
            uint64_t generation, const EngineOptions& options)
      : app_(app),
        shared_(shared),
        items_(items),
        index_(index),
        own_(own),
        generation_(generation),
        options_(options) {}

  std::optional<std::string> run();
  bool completed() const { return completed_; }

 private:
  std::optional<std::string> check_blocks(const std::vector<std::string>& hashes, size_t begin,
                                          size_t end);
  std::optional<std::string> upload_blocks();
  std::optional<std::string> commit(int64_t ns, std::vector<Item*> slice);
  void apply(int64_t ns, const CommitResp& resp, const std::vector<Item*>& slice);
  // A refusal that concerns what the request carried (one file's when `one_file`); nothing when
  // the run goes on, the run's failure when the service refuses everything.
  std::optional<std::string> refused(long status, const std::string& body, bool one_file);
  void hold_back(Item& item, const std::string& error);
  void take_head_along(int64_t ns, const Item& item, const CommitResult& res);
  void remember(const Item& item, const std::string& reason);

  App& app_;
  SyncShared& shared_;
  std::vector<Item>& items_;
  Index& index_;
  int64_t own_;
  uint64_t generation_;
  const EngineOptions& options_;
  std::optional<SyncClient> client_;
  std::string base_;
  bool superseded_ = false;
  bool completed_ = false;

  std::set<std::string> lacking_;                      // blocks the service lacks
  std::map<std::string, std::string> refused_blocks_;  // block → why its check was refused
  std::set<const Item*> left_;                         // not committed in this run
  std::vector<std::string> messages_;                  // why, for the run's failure text
  size_t refusals_ = 0, accepted_ = 0;
  std::vector<ConflictInfo> conflicts_;
  std::map<std::pair<int64_t, std::string>, HeldBack> remembered_;
  std::vector<std::pair<int64_t, std::string>> forgotten_;
};

std::optional<std::string> CommitRun::refused(long status, const std::string& body, bool one_file) {
  if (try_later(status) || (one_file && ++refusals_ >= kRefusalsAlone && accepted_ == 0))
    return api_err(status, body);
  return std::nullopt;
}

void CommitRun::hold_back(Item& item, const std::string& error) {
  if (!left_.insert(&item).second) return;
  messages_.push_back(item.change.path + " gönderilemedi: " + error);
  remember(item, error);
}

// A file the service did not take keeps its hash for the next scan, which sends it again
// without reading it again while it stays the same.
void CommitRun::remember(const Item& item, const std::string& reason) {
  if (item.change.del.value_or(false) || !item.change.hash) return;
  remembered_[{item.ns, item.change.path}] =
      HeldBack{item.size,
               item.mtime,
               item.inode,
               item.ctime,
               FileHash{*item.change.hash, item.change.size.value_or(0), item.blocks},
               reason};
}

std::optional<std::string> CommitRun::check_blocks(const std::vector<std::string>& hashes,
                                                   size_t begin, size_t end) {
  Json list(std::vector<std::string>(hashes.begin() + static_cast<long>(begin),
                                     hashes.begin() + static_cast<long>(end)));
  auto result = client_->post_json(base_ + "/api/sync/blocks/check", Json{{"hashes", list}});
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  const auto& r = std::get<HttpResponse>(result);
  if (!is_success(r.status)) {
    if (auto fatal = refused(r.status, r.body, end - begin == 1)) return fatal;
    if (end - begin == 1) {
      refused_blocks_[hashes[begin]] = api_err(r.status, r.body);
      return std::nullopt;
    }
    const size_t middle = begin + (end - begin) / 2;
    if (auto failure = check_blocks(hashes, begin, middle)) return failure;
    return check_blocks(hashes, middle, end);
  }
  ++accepted_;
  Json body;
  try {
    body = parse_peer_json(r.body);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (body.is_object() && body.contains("missing") && body["missing"].is_array())
    for (const auto& m : body["missing"])
      if (m.is_string()) lacking_.insert(m.get<std::string>());
  return std::nullopt;
}

// A file that cannot be read or no longer holds what was hashed (still being written, or
// removed) leaves this run alone: the others are committed, and it is scanned again once it has
// been quiet for a while.
std::optional<std::string> CommitRun::upload_blocks() {
  std::vector<const Item*> busy;
  for (auto& item : items_) {
    if (item.change.moved_from || left_.count(&item)) continue;
    const size_t n = item.blocks.size();
    for (size_t i = 0; i < n && !lacking_.empty(); ++i) {
      if (!lacking_.count(item.blocks[i])) continue;
      set_status(app_, shared_, generation_, [&](Status& s) {
        status_change::uploading(s, last_component(item.change.path), i, n);
      });
      auto block = read_block(item.local, i);
      std::optional<std::string> unreadable;
      if (auto* e = std::get_if<std::error_code>(&block))
        unreadable = item.local.string() + ": " + e->message();
      else if (sha256_hex(std::get<std::string>(block)) != item.blocks[i])
        unreadable = "dosya tarandıktan sonra değişti: " + item.local.string();
      if (unreadable) {
        messages_.push_back(*unreadable);
        left_.insert(&item);
        busy.push_back(&item);
        break;
      }
      auto result = client_->put_bytes(base_ + "/api/sync/blocks/" + item.blocks[i],
                                       std::get<std::string>(block));
      if (auto* e = std::get_if<std::string>(&result)) return *e;
      const auto& r = std::get<HttpResponse>(result);
      if (!is_success(r.status)) {
        if (auto fatal = refused(r.status, r.body, true)) return fatal;
        hold_back(item, api_err(r.status, r.body));
        break;
      }
      ++accepted_;
      lacking_.erase(item.blocks[i]);
    }
  }
  set_status(app_, shared_, generation_, [](Status& s) { status_change::uploads_done(s); });
  if (!busy.empty()) {
    SteadyTime now = clock_of(options_).steady();
    std::lock_guard lock(shared_.mutex);
    if (shared_.inner.engine_generation == generation_)
      for (const Item* item : busy) shared_.inner.dirty[item->local.string()] = now;
  }
  return std::nullopt;
}

// A move the service did not apply because the source changed there since the version it was
// based on: an edit this computer has not seen yet. The file was moved unchanged (a move is matched
// by content), so the head takes its place at the new path; an edit saved there since keeps its
// place, and the head goes beside it under a free name. The source's row then names the head, so
// the next scan, which the root is marked for, moves the head from there.
void CommitRun::take_head_along(int64_t ns, const Item& item, const CommitResult& res) {
  const std::string& source = *item.change.moved_from;
  if (!res.head_version_id) {
    messages_.push_back(source + " taşınamadı: kaynağı sunucuda değişmiş");
    return;
  }
  try {
    PlacedFile file = PlacedFile::open(item.anchor, item.local, false);
    set_status(app_, shared_, generation_, [&](Status& s) {
      status_change::download_started(s, last_component(item.change.path));
    });
    const TempName temp(item.local, file.name() + ".trevix-tmp");
    auto fetched = fetch_into(
        *client_, base_ + "/api/sync/versions/" + std::to_string(*res.head_version_id) + "/download",
        file, temp.name(), [](uint64_t, std::optional<uint64_t>) {});
    set_status(app_, shared_, generation_, [](Status& s) { status_change::uploads_done(s); });
    if (auto* failure = std::get_if<FetchFailure>(&fetched)) {
      messages_.push_back(source + " taşınamadı: kaynağı sunucuda değişmiş (" + failure->text + ")");
      return;
    }
    // A superseded run writes nothing more.
    if (!still_current(shared_, generation_)) {
      file.remove(temp.name());
      return;
    }
    try {
      const FileStamp stamp = file.stamp();
      const IndexRow now = stamp.row("", std::nullopt);
      if (stamp.regular() && now.size == item.size && now.mtime == item.mtime &&
          now.inode == item.inode && now.ctime == item.ctime)
        file.replace_with(temp.name());
      else
        file.take_free_name(temp.name());
    } catch (const std::system_error&) {
      file.remove(temp.name());
      throw;
    }
    if (auto row = index_.get(ns, source)) {
      row->hash = std::get<Fetched>(fetched).hash;
      row->version_id = res.head_version_id;
      index_.put(ns, source, *row, res.node_id);
    }
  } catch (const std::system_error& e) {
    messages_.push_back(source + " taşınamadı: " + e.code().message());
    return;
  }
  SteadyTime now = clock_of(options_).steady();
  std::lock_guard lock(shared_.mutex);
  if (shared_.inner.engine_generation == generation_)
    shared_.inner.dirty[item.anchor.string()] = now;
}

// Commits `slice` (changes of one tree, in change-list order) and applies the results at once,
// so a later failure never discards what earlier requests achieved.
std::optional<std::string> CommitRun::commit(int64_t ns, std::vector<Item*> slice) {
  Json changes = Json::array();
  for (const Item* item : slice) changes.push_back(to_json(item->change));
  Json body = Json::object();
  body["targetDeviceId"] = ns == own_ ? Json(nullptr) : Json(ns);
  body["changes"] = std::move(changes);
  auto result = client_->post_json(base_ + "/api/sync/commit", body);
  if (auto* e = std::get_if<std::string>(&result)) return *e;
  const auto& r = std::get<HttpResponse>(result);
  if (!is_success(r.status)) {
    if (auto fatal = refused(r.status, r.body, slice.size() == 1)) return fatal;
    if (slice.size() == 1) {
      hold_back(*slice[0], api_err(r.status, r.body));
      return std::nullopt;
    }
    // In order, so a deletion that has to go first still does.
    const auto middle = slice.begin() + static_cast<long>(slice.size() / 2);
    if (auto failure = commit(ns, std::vector<Item*>(slice.begin(), middle))) return failure;
    return commit(ns, std::vector<Item*>(middle, slice.end()));
  }
  auto resp = read_commit_resp(r.body);
  if (auto* e = std::get_if<std::string>(&resp)) return *e;
  ++accepted_;
  if (!still_current(shared_, generation_)) {
    superseded_ = true;
    return std::nullopt;
  }
  apply(ns, std::get<CommitResp>(resp), slice);
  return std::nullopt;
}

void CommitRun::apply(int64_t ns, const CommitResp& resp, const std::vector<Item*>& slice) {
  Clock& clock = clock_of(options_);
  for (const auto& res : resp.results) {
    Item* match = nullptr;
    for (Item* item : slice)
      if (item->change.path == res.path) {
        match = item;
        break;
      }
    if (res.status == "missing_blocks") {
      std::string list = "-";
      if (res.missing_blocks) list = Json(*res.missing_blocks).dump();
      warn(options_, "sync: eksik blok " + list);
      continue;
    }
    if (res.status != "ok" && res.status != "conflict") {
      warn(options_, "sync: " + res.path + " → " + res.status + " " + res.message.value_or("-"));
      if (match) remember(*match, res.status + (res.message ? " " + *res.message : ""));
      continue;
    }
    // A conflict on a move that names the move's own base as this device's content: the source
    // changed since, and the move was not applied.
    if (match && match->change.moved_from && res.status == "conflict" &&
        res.version_id == match->change.base_version_id) {
      take_head_along(ns, *match, res);
      continue;
    }
    if (match) {
      forgotten_.push_back({ns, res.path});
      // A deletion keeps its row, at the feed position of the commit, so reading the feed
      // again cannot bring the file back from an older entry.
      if (match->change.moved_from) index_.bury(ns, *match->change.moved_from, resp.seq);
      if (match->change.del.value_or(false)) {
        index_.bury(ns, res.path, resp.seq);
      } else if (presence(match->local) == Presence::Exists) {
        // The size and time seen when the file was hashed: an edit made since then differs
        // from them, so the next scan hashes and sends it.
        IndexRow row{match->size, match->mtime, match->change.hash.value_or(""), res.version_id,
                     resp.seq};
        if (res.status == "conflict") {
          if (match->rejoining) {
            // The bytes of a folder re-joining that the service kept as a conflict version give
            // way to its head, which the catch-up brings: their row names version 0, before
            // every version of the feed, so the head is no version the row already holds.
            row.version_id = 0;
            row.seq = 0;
          } else {
            // The bytes stay here, kept by the service as a conflict version beside its head,
            // until the conflict is settled. The row names the head they were set beside (the
            // base a later save is committed against), never the conflict version, which is no
            // step of the file's line of versions; the pull tells the two apart by content.
            row.version_id =
                res.head_version_id.value_or(match->change.base_version_id.value_or(0));
          }
        }
        row.inode = match->inode;
        row.ctime = match->ctime;
        index_.put(ns, res.path, row, res.node_id);
      }
    }
    if (res.status == "conflict")
      conflicts_.push_back(ConflictInfo{res.node_id.value_or(0), res.path, ns,
                                        res.version_id.value_or(0), res.head_version_id.value_or(0),
                                        clock.now_iso()});
  }
}

std::optional<std::string> CommitRun::run() {
  set_status(app_, shared_, generation_,
             [&](Status& s) { status_change::commit_started(s, items_.size()); });
  {
    std::lock_guard lock(shared_.mutex);
    auto built = SyncClient::build(shared_.inner);
    if (auto* e = std::get_if<std::string>(&built)) return *e;
    client_ = std::get<SyncClient>(std::move(built));
    base_ = shared_.inner.api;
  }

  // Block check, each hash once.
  std::vector<std::string> check;
  std::set<std::string> listed;
  for (const auto& item : items_) {
    if (item.change.moved_from) continue;
    for (const auto& b : item.blocks)
      if (listed.insert(b).second) check.push_back(b);
  }
  for (size_t i = 0; i < check.size(); i += options_.check_slice)
    if (auto failure = check_blocks(check, i, std::min(check.size(), i + options_.check_slice)))
      return failure;
  if (!refused_blocks_.empty())
    for (auto& item : items_)
      for (const auto& b : item.blocks)
        if (auto it = refused_blocks_.find(b); it != refused_blocks_.end()) {
          hold_back(item, it->second);
          break;
        }

  if (auto failure = upload_blocks()) return failure;

  // Commit, tree by tree, in slices.
  std::map<int64_t, std::vector<Item*>> groups;
  for (auto& item : items_)
    if (!left_.count(&item)) groups[item.ns].push_back(&item);
  std::optional<std::string> failure;
  for (auto& [ns, group] : groups) {
    for (size_t i = 0; i < group.size() && !failure && !superseded_; i += options_.commit_slice) {
      const auto end = std::min(group.size(), i + options_.commit_slice);
      failure = commit(ns, std::vector<Item*>(group.begin() + static_cast<long>(i),
                                              group.begin() + static_cast<long>(end)));
    }
    if (failure || superseded_) break;
  }
  if (superseded_) return std::nullopt;

  {
    std::lock_guard lock(shared_.mutex);
    if (shared_.inner.engine_generation != generation_) return std::nullopt;
    for (const auto& key : forgotten_) shared_.inner.held_back.erase(key);
    for (auto& [key, held] : remembered_) shared_.inner.held_back[key] = std::move(held);
    for (auto& c : conflicts_) {
      bool known = std::any_of(shared_.inner.conflicts.begin(), shared_.inner.conflicts.end(),
                               [&](const ConflictInfo& k) { return k.path == c.path; });
      if (known) continue;
      try {
        app_.emit(kEventConflict, to_json(c));
      } catch (...) {
      }
      shared_.inner.conflicts.push_back(c);
    }
  }
  if (failure) return failure;
  completed_ = true;
  std::string now = clock_of(options_).now_iso();
  set_status(app_, shared_, generation_, [&](Status& s) { status_change::commit_done(s, now); });
  try {
    app_.emit(kEventChanged, Json::object());
  } catch (...) {
  }
  if (messages_.empty()) return std::nullopt;
  // The files left for later stay shown as the run's failure until a later run sends them.
  if (messages_.size() == 1) return messages_.front();
  return messages_.front() + " (ve " + std::to_string(messages_.size() - 1) + " dosya daha)";
}

}  // namespace

std::optional<std::string> upload_and_commit(App& app, SyncShared& shared, std::vector<Item>& items,
                                             Index& index, int64_t own, uint64_t generation,
                                             const EngineOptions& options, bool& committed) {
  CommitRun run(app, shared, items, index, own, generation, options);
  auto failure = run.run();
  committed = run.completed();
  return failure;
}

}  // namespace orvane::sync::stage
