#pragma once
// The page's clipboard commands. Besides their own state they read the sync state, which holds
// the service address, the token, the device credentials and the two clipboard settings.
#include "clipsync/clip_state.h"
#include "core/command.h"
#include "core/json.h"
#include "sync/sync_state.h"

namespace orvane {

// On the UI thread.
Json clip_start(const Call& call, FeatureContext<ClipState> context, SyncState& sync);
Json clip_settings(const Call& call, FeatureContext<ClipState> context, SyncState& sync);
Json clip_set_settings(const Call& call, FeatureContext<ClipState> context, SyncState& sync);

// As tasks.
Task<Json> clip_received(Call call, FeatureContext<ClipState> context, SyncState& sync);
Task<Json> clip_copy(Call call, FeatureContext<ClipState> context, SyncState& sync);
Task<Json> clip_send_now(Call call, FeatureContext<ClipState> context, SyncState& sync);
Task<Json> clip_write_text(Call call, FeatureContext<ClipState> context);
// The clipboard's image as its owner offers it (none when it offers text or no image), for a
// paste the page takes as a file.
Task<ByteAnswer> clip_read_image(Call call, FeatureContext<ClipState> context);
// The text selected last in any program (null when none), which a middle click pastes.
Task<Json> clip_read_selection(Call call, FeatureContext<ClipState> context);

}  // namespace orvane
