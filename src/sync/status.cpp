/*
 * Turns the engine's status, its current transfer and its conflicts into JSON, with absent
 * optionals written as null. The status_change functions are the only transitions shown on a
 * Status: commits and downloads set "syncing", success sets "idle" with the error cleared and the
 * time stamped, and failures record their message.
 */
#include "sync/status.h"

#include <algorithm>

namespace orvane::sync {

Json to_json(const Transfer& t) {
  return Json{{"name", t.name}, {"progress", t.progress}, {"dir", t.dir}};
}

Json to_json(const Status& s) {
  Json out = Json::object();
  out["state"] = s.state;
  out["queued"] = s.queued;
  out["transferring"] = s.transferring ? to_json(*s.transferring) : Json(nullptr);
  out["lastSyncAt"] = s.last_sync_at ? Json(*s.last_sync_at) : Json(nullptr);
  out["error"] = s.error ? Json(*s.error) : Json(nullptr);
  out["lastSeq"] = s.last_seq;
  return out;
}

Json to_json(const ConflictInfo& c) {
  return Json{{"nodeId", c.node_id},
              {"path", c.path},
              {"deviceId", c.device_id},
              {"versionId", c.version_id},
              {"headVersionId", c.head_version_id},
              {"at", c.at}};
}

namespace status_change {

void commit_started(Status& s, uint64_t queued) {
  s.state = "syncing";
  s.queued = queued;
}
void uploading(Status& s, const std::string& name, size_t block, size_t blocks) {
  // Counts the block in flight as half done. For example, block 0 of 4 gives 0.5 / 4 = 0.125. Zero
  // blocks divide by 1, not by 0.
  float progress =
      (static_cast<float>(block) + 0.5f) / static_cast<float>(std::max<size_t>(blocks, 1));
  s.transferring = Transfer{name, progress, "up"};
}
void uploads_done(Status& s) { s.transferring.reset(); }
void commit_done(Status& s, const std::string& now) {
  s.queued = 0;
  s.state = "idle";
  s.error.reset();
  s.last_sync_at = now;
}
void download_started(Status& s, const std::string& name) {
  s.state = "syncing";
  s.transferring = Transfer{name, 0, "down"};
}
void download_progress(Status& s, float progress) {
  // Progress without a transfer under way is dropped.
  if (s.transferring) s.transferring->progress = progress;
}
void pull_done(Status& s, const std::string& now, int64_t seq) {
  s.transferring.reset();
  s.state = "idle";
  s.error.reset();
  s.last_sync_at = now;
  s.last_seq = seq;
}
void paused(Status& s) { s.state = "paused"; }
void scan_failed(Status& s, const std::string& message) {
  s.state = "error";
  s.error = message;
}
void heartbeat_failed(Status& s) {
  // Only "idle" becomes "offline". A sync in progress, a pause or an error is kept as it is.
  if (s.state == "idle") s.state = "offline";
}
void heartbeat_ok(Status& s) {
  // Only a state set offline returns to idle, so a heartbeat never ends a pause or an error.
  if (s.state == "offline") {
    s.state = "idle";
    s.error.reset();
  }
}
void pull_failed(Status& s, bool unreachable, const std::string& message) {
  s.state = unreachable ? "offline" : "error";
  s.error = message;
}

}  // namespace status_change
}  // namespace orvane::sync
