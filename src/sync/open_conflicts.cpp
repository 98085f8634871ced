#include "sync/open_conflicts.h"

#include <algorithm>
#include <map>
#include <variant>

#include "sync/stages.h"

namespace orvane::sync {

using namespace stage;

namespace {

std::optional<int64_t> integer(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

bool flag(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Whether the file's conflict is listed already (by its node, or by its path in its tree, as a
// commit lists it). Under the state lock.
bool conflict_listed(const Inner& inner, const NodeChange& file) {
  return std::any_of(inner.conflicts.begin(), inner.conflicts.end(), [&](const ConflictInfo& k) {
    return k.node_id == file.id || (k.device_id == file.device_id && k.path == file.path);
  });
}

// The conflict of a file the feed marks as conflicting, read from its versions: the newest open
// conflict version on the node, beside the current one. Nothing when the node has no open
// conflict version; why when its versions cannot be read.
std::variant<std::optional<ConflictInfo>, std::string> open_conflict_of(const SyncClient& client,
                                                                        const std::string& base,
                                                                        const NodeChange& file,
                                                                        const std::string& now) {
  auto versions = node_versions(client, base, file.id);
  if (auto* e = std::get_if<std::string>(&versions)) return *e;
  const Json& list = std::get<Json>(versions);
  // Versions by their order on the node (their number there; the id where none is given).
  std::optional<std::pair<int64_t, int64_t>> newest;  // (order, id) of an open conflict version
  std::optional<int64_t> head;
  for (const auto& v : list) {
    if (!v.is_object()) continue;
    auto id = integer(v, "id");
    if (!id) continue;
    if (flag(v, "isCurrent")) head = id;
    if (!flag(v, "isConflict")) continue;
    const int64_t order = integer(v, "versionNo").value_or(*id);
    if (!newest || order > newest->first) newest = std::pair{order, *id};
  }
  if (!newest) return std::optional<ConflictInfo>();
  return std::optional<ConflictInfo>(ConflictInfo{file.id, file.path, file.device_id,
                                                  newest->second,
                                                  head.value_or(file.version_id.value_or(0)), now});
}

}  // namespace

void list_conflict(App& app, SyncShared& shared, uint64_t generation, const SyncClient& client,
                   const std::string& base, const NodeChange& file, const std::string& now) {
  {
    std::lock_guard lock(shared.mutex);
    if (shared.inner.engine_generation != generation || conflict_listed(shared.inner, file)) return;
  }
  auto found = open_conflict_of(client, base, file, now);
  ConflictInfo info{file.id, file.path, file.device_id, 0, file.version_id.value_or(0), now};
  if (auto* open = std::get_if<std::optional<ConflictInfo>>(&found)) {
    if (!*open) return;
    info = **open;
  }
  std::lock_guard lock(shared.mutex);
  if (shared.inner.engine_generation != generation || conflict_listed(shared.inner, file)) return;
  try {
    app.emit(kEventConflict, to_json(info));
  } catch (...) {
  }
  shared.inner.conflicts.push_back(info);
}

std::optional<std::string> list_open_conflicts(App& app, SyncShared& shared,
                                               const EngineOptions& options, uint64_t generation) {
  std::optional<SyncClient> client;
  std::string base;
  SyncConfig cfg;
  {
    std::lock_guard lock(shared.mutex);
    auto built = SyncClient::build(shared.inner);
    if (auto* e = std::get_if<std::string>(&built)) return *e;
    client = std::get<SyncClient>(std::move(built));
    base = shared.inner.api;
    cfg = shared.inner.cfg;
  }
  if (!cfg.device_id) return std::nullopt;

  // The newest entry of each file, to the end of the feed: entries past the stored position
  // count too, since the pull passes over this device's own, and a commit of an earlier session
  // whose pull never ended (the program closed during a catch-up) leaves its conflicts there.
  std::map<int64_t, NodeChange> newest;
  for (int64_t at = 0;;) {
    if (!still_current(shared, generation)) return std::nullopt;
    auto fetched = feed_page(*client, base, at);
    if (auto* e = std::get_if<std::string>(&fetched)) return *e;
    const ChangesResp& page = std::get<ChangesResp>(fetched);
    for (const auto& c : page.changes)
      if (c.kind != "dir" && c.device_id == *cfg.device_id) newest[c.id] = c;
    if (!page.more || page.seq <= at) break;
    at = page.seq;
  }

  Clock& clock = clock_of(options);
  for (const auto& entry : newest) {
    const NodeChange& c = entry.second;
    if (c.has_conflict && !c.is_deleted)
      list_conflict(app, shared, generation, *client, base, c, clock.now_iso());
  }
  return std::nullopt;
}

}  // namespace orvane::sync
