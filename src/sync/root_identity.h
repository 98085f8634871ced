#pragma once
// A synchronised folder is known by its identity, never by what it happens to hold. At its first
// synchronisation the engine writes a small marker file into the folder holding a random id and
// records the same id in the index. Before a folder is scanned or anything is placed into it, the
// id in the folder must be the one recorded: an unmounted disk's empty mount point, another
// folder made or linked or mounted at the same path, or a disk swapped for an older copy carries
// no marker or another one. Such a folder is away: nothing is deleted, uploaded or downloaded
// for it until the same marker is back. Removing the folder from the roots and adding it again
// is how a user accepts a new folder there.
//
// The marker is never synced, listed or placed from the service (is_ignored skips its name).
#include <cstdint>
#include <string>
#include <vector>

#include "sync/config.h"
#include "sync/index.h"

namespace orvane::sync {

inline constexpr const char* kRootMarker = ".trevix-root";

enum class RootPresence { Present, Away };

// Proves the identity of the folder root `root` of namespace `ns` (`roots_of_ns` are the scan
// roots of that namespace, to map index rows back to files). With a marker recorded, the folder
// must hold the same one. Without a record (a new root, or an index made before markers), the
// folder is taken as the synchronised one only when every file indexed below it is present;
// its marker is then adopted, or a new one written, and recorded.
RootPresence prove_root(Index& index, int64_t ns, const RootCfg& root,
                        const std::vector<RootCfg>& roots_of_ns);

// Whether a marker was recorded for the folder: it was synchronised before.
bool root_known(Index& index, const RootCfg& root);

// Forgets what the index knows of the roots in `before` that `after` no longer holds: the
// marker of a folder no longer synchronised, and the rows of a root no longer mapped to the
// same folder (deletion rows stay, so the feed cannot bring deleted files back). A root added
// again later is then a new root: its folder's files are sent as new, and none of what it
// lacks is deleted.
void forget_removed_roots(Index& index, int64_t ns, const std::vector<RootCfg>& before,
                          const std::vector<RootCfg>& after);

// The status line for folders that are away, naming them.
std::string away_message(const std::vector<std::string>& folders);

}  // namespace orvane::sync
