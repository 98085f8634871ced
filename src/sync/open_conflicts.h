#pragma once
// The open conflicts as the service marks them. The list of open conflicts lives in memory, while
// what the service keeps as a conflict version stays open there until the user settles it: the
// list is made from the service's own marks (the feed's `hasConflict`, the node's versions), once
// at every start and whenever the feed marks a file again.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/app.h"
#include "sync/client.h"
#include "sync/engine.h"
#include "sync/status.h"

namespace orvane::sync {

// The conflict of a file the feed marks as conflicting, read from its versions: the newest open
// conflict version on the node, beside the current one. Nothing when the node has no open
// conflict version; why when its versions cannot be read.
std::variant<std::optional<ConflictInfo>, std::string> open_conflict_of(const SyncClient& client,
                                                                        const std::string& base,
                                                                        const NodeChange& file,
                                                                        const std::string& now);

// Whether the file's conflict is listed already (by its node, or by its path in its tree, as a
// commit lists it). Under the state lock.
bool conflict_listed(const Inner& inner, const NodeChange& file);

// Adds a conflict to the open ones and tells the page ("sync:conflict"), unless the engine of
// `generation` was superseded or the file's conflict is listed already.
void add_conflict(App& app, SyncShared& shared, uint64_t generation, const NodeChange& file,
                  const ConflictInfo& info);

// Lists the conflicts the service holds open in this device's tree that are not listed yet: the
// feed is read up to the stored position, and the newest entry of each file tells whether it is
// in conflict (entries after that position are the pull's). Answers why when the feed or a
// version list cannot be read; what was listed stays, and the rest is asked again.
std::optional<std::string> list_open_conflicts(App& app, SyncShared& shared,
                                               const EngineOptions& options, uint64_t generation);

}  // namespace orvane::sync
