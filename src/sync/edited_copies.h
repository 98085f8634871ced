#pragma once
// Copies in receive-only mirrors (other devices' trees, shares that only receive) that were
// edited here. Such a copy is kept as the user left it, and so stops following its source: the
// page is told once when that is found ("sync:error", naming the file), whether by the pull when
// the source changes or by the engine when the watcher sees the copy change, and told again
// ("sync:copy-restored") once the copy holds the bytes the index records for it again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "sync/engine.h"
#include "sync/sync_state.h"

namespace orvane::sync {

inline constexpr const char* kEventCopyRestored = "sync:copy-restored";

// An edited copy as the page is told of it: the warning's `message`, and the file it names.
Json edited_copy_json(int64_t device_id, const std::string& rel, const std::string& message);

// Says that the copy of `rel` in the tree of `device_id`, at `local`, was edited here; nothing
// when that was said already and the copy was not put back since. `passed_at`: the feed position
// of a later version of the source that the copy did not take because of the edit.
void report_edited_copy(App& app, SyncShared& shared, const EngineOptions& options,
                        int64_t device_id, const std::string& rel,
                        const std::filesystem::path& local,
                        std::optional<int64_t> passed_at = std::nullopt);

// Compares the receive-only mirror copies at `paths` (a folder stands for every file below it)
// with their index rows: a copy of a file settled at a version whose bytes differ is reported
// as edited, one that holds them again (or was removed, so the next version is placed) is told
// as restored, and when later versions passed it by meanwhile, the mirror is set to catch up
// from the first of them at the next pull, which is asked for. Size and times decide first; a
// file is read only when they differ. A copy removed here whose source is deleted has nothing
// left to follow and is forgotten (told as restored). Paths that are no receive-only copy, and
// other files the index holds no version of, are passed over.
void check_mirror_copies(App& app, SyncShared& shared, const EngineOptions& options,
                         const std::vector<std::string>& paths);

// Forgets the edited copies that have nothing left to follow, telling the page as for a copy put
// back: one that no receive-only mirror places any more (its mirror or share switched off or
// removed, the share made two-way), and one removed here whose source is deleted. Copies that
// are missing while their source lives are compared as a reported path is. Reads nothing while
// no copy is listed.
void forget_unfollowed_copies(App& app, SyncShared& shared, const EngineOptions& options);

}  // namespace orvane::sync
