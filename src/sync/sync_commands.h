#pragma once
// The page's folder-sync commands: device registration, the lists of roots and mirrors, engine
// control and queries, local paths and version downloads. Thin over the sync state, the service
// client and the engine.
#include "core/command.h"
#include "core/json.h"
#include "sync/sync_state.h"

namespace orvane {

// Device registration.
Task<Json> sync_register(Call call, FeatureContext<SyncState> context);
Task<Json> sync_rekey(Call call, FeatureContext<SyncState> context);
Task<Json> sync_resume(Call call, FeatureContext<SyncState> context);
Json sync_fingerprint(const Call& call, FeatureContext<SyncState> context);
Json sync_unlink(const Call& call, FeatureContext<SyncState> context);

// Roots, mirrors and share mirrors.
Task<Json> sync_set_roots(Call call, FeatureContext<SyncState> context);
Task<Json> sync_set_mirrors(Call call, FeatureContext<SyncState> context);
Task<Json> sync_set_share_mirrors(Call call, FeatureContext<SyncState> context);

// Engine control and queries.
Task<Json> sync_start(Call call, FeatureContext<SyncState> context);
Json sync_stop(const Call& call, FeatureContext<SyncState> context);
Json sync_pause(const Call& call, FeatureContext<SyncState> context);
Json sync_rescan(const Call& call, FeatureContext<SyncState> context);
Json sync_pull_now(const Call& call, FeatureContext<SyncState> context);
Json sync_status(const Call& call, FeatureContext<SyncState> context);
Json sync_config(const Call& call, FeatureContext<SyncState> context);
Json sync_conflicts(const Call& call, FeatureContext<SyncState> context);
Json sync_conflict_done(const Call& call, FeatureContext<SyncState> context);

// Local paths and version downloads.
Json sync_local_path(const Call& call, FeatureContext<SyncState> context);
Task<Json> sync_download(Call call, FeatureContext<SyncState> context);

namespace sync {

// An `api` argument with every trailing "/" removed.
std::string trim_api(std::string api);

// Downloads version `version_id` of `path` in the tree of `device_id` to its local place (its
// own root or mirror, else the mirror base's device folder), streaming through a temporary file
// that is hashed on the way and must match `hash`. Blocking; answers the target path. Throws
// CommandError.
std::string download_version(App& app, SyncShared& shared, int64_t device_id,
                             const std::string& path, int64_t version_id, const std::string& hash);

}  // namespace sync
}  // namespace orvane
