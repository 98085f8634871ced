#pragma once
// The index is a cache of what this computer has synchronised: losing it loses nothing and stops
// nothing. A damaged one is set aside and a new one made (Index::open). A new index holds no row,
// no folder identity and no feed position, so the position the configuration kept for the old
// one is never reused: the own roots re-join from the service's histories (root_identity.h), and
// the pull reads the feed from its start, so the mirrors put in place what differs.
#include <cstdint>

#include "core/app.h"
#include "sync/engine.h"
#include "sync/index.h"
#include "sync/sync_state.h"

namespace orvane::sync {

// Before a pull: where `index` has applied less of the feed than the configuration says (a new
// index, or a position whose write was lost), the feed position goes back to what the index
// holds. A new index that replaced a damaged or lost one is named in the status, and told to the
// page once. Answers the position the configuration held: the catch-up of the folders that
// re-joined still reaches it.
int64_t align_feed_position(App& app, SyncShared& shared, Index& index,
                            const EngineOptions& options);

// After a pull that reached the end of the feed. The status names a new index until the pull
// after the one that read the feed again.
void pull_reached_end(Inner& inner);

}  // namespace orvane::sync
