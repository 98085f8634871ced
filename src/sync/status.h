#pragma once
// What the engine is doing (Status, pushed to the page as "sync:status"), the conflicts it found
// and the names of the sync events.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace orvane::sync {

inline constexpr const char* kEventStatus = "sync:status";
inline constexpr const char* kEventChanged = "sync:changed";
inline constexpr const char* kEventConflict = "sync:conflict";
inline constexpr const char* kEventError = "sync:error";

struct Transfer {
  std::string name;  // last path component of the file in transfer
  float progress = 0;
  std::string dir;  // "up" or "down"
  bool operator==(const Transfer&) const = default;
};

struct Status {
  std::string state = "idle";  // "idle", "syncing", "paused", "error" or "offline"
  uint64_t queued = 0;
  std::optional<Transfer> transferring;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> error;
  int64_t last_seq = 0;
  bool operator==(const Status&) const = default;
};

struct ConflictInfo {
  int64_t node_id = 0;
  std::string path;
  int64_t device_id = 0;
  int64_t version_id = 0;
  int64_t head_version_id = 0;
  std::string at;
  bool operator==(const ConflictInfo&) const = default;
};

Json to_json(const Transfer& t);
Json to_json(const Status& s);
Json to_json(const ConflictInfo& c);

// The status changes the engine makes; `now` is the UTC time text of the moment.
namespace status_change {
void commit_started(Status& s, uint64_t queued);  // "syncing", queued
void uploading(Status& s, const std::string& name, size_t block, size_t blocks);
void uploads_done(Status& s);
void commit_done(Status& s, const std::string& now);
void download_started(Status& s, const std::string& name);
void download_progress(Status& s, float progress);
void pull_done(Status& s, const std::string& now, int64_t seq);
void paused(Status& s);
void scan_failed(Status& s, const std::string& message);
void heartbeat_failed(Status& s);
void heartbeat_ok(Status& s);
void pull_failed(Status& s, bool unreachable, const std::string& message);
}  // namespace status_change

}  // namespace orvane::sync
