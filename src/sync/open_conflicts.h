#pragma once
// The open conflicts as the service marks them. The list of open conflicts lives in memory, while
// what the service keeps as a conflict version stays open there until the user settles it: the
// list is made from the service's own marks (the feed's `hasConflict`, the node's versions), once
// at every start and whenever the feed marks a file again.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "sync/client.h"
#include "sync/engine.h"
#include "sync/status.h"

namespace orvane::sync {

// Lists the conflict of a file the feed marks as conflicting, unless it is listed already or the
// engine of `generation` was superseded, and tells the page ("sync:conflict"). It is listed with
// the conflict version its versions name, so the conflicts tab can settle it; a node with no open
// conflict version (settled by now) is not listed; when the versions cannot be read it is listed
// all the same, without its conflict version.
void list_conflict(App& app, SyncShared& shared, uint64_t generation, const SyncClient& client,
                   const std::string& base, const NodeChange& file, const std::string& now);

// Lists the conflicts the service holds open in this device's tree that are not listed yet: the
// feed is read whole, and the newest entry of each file tells whether it is in conflict. Answers
// why when the feed cannot be read; what was listed stays, and the rest is asked again.
std::optional<std::string> list_open_conflicts(App& app, SyncShared& shared,
                                               const EngineOptions& options, uint64_t generation);

}  // namespace orvane::sync
