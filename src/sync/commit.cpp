// Scan and commit, second half: the service is made to hold every block the changes refer to,
// the changes are committed tree by tree, and each result is applied to the index.
#include <map>
#include <set>

#include "sync/hashing.h"
#include "sync/stages.h"

namespace orvane::sync::stage {

namespace {

std::string err_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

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
          // A deletion keeps its row, at the feed position of the commit, so reading the feed
          // again cannot bring the file back from an older entry.
          const int64_t seq = std::get<CommitResp>(resp).seq;
          if (match->change.moved_from) index.bury(ns, *match->change.moved_from, seq);
          if (match->change.del.value_or(false)) {
            index.bury(ns, res.path, seq);
          } else if (presence(match->local) == Presence::Exists) {
            // The size and time seen when the file was hashed: an edit made since then differs
            // from them, so the next scan hashes and sends it.
            IndexRow row{match->size, match->mtime, match->change.hash.value_or(""),
                         res.version_id, seq};
            row.inode = match->inode;
            row.ctime = match->ctime;
            index.put(ns, res.path, row, res.node_id);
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

}  // namespace orvane::sync::stage
