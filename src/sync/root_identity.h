#pragma once
// A synchronised folder is known by its identity, never by what it happens to hold. The engine
// keeps a small marker file in the folder holding a random id, and records in the index the id
// together with the marker file's device, inode and change time. A folder is one of three:
//
// - Present: its marker holds the recorded id and is the very file recorded. Synchronised as
//   usual.
// - Away: the folder is missing or cannot be read, or it holds no marker and none of the files
//   indexed below it (an unmounted disk's empty mount point). Nothing is deleted, sent or placed
//   for it; it is proved again at every scan and pull and resumes by itself.
// - Doubtful: anything else. A copy or a restored backup carries the same id in another file;
//   a marker deleted or emptied by hand, one recorded for another root, a root added again or
//   switched on again all lose the proof. Such a folder is never trusted and never held: it is
//   re-joined as a new device would join. A fresh marker is written to the folder at once; the
//   scan then reads every file of the folder, trusting no row: a file still holding the bytes
//   its row names keeps the row (those bytes are a version on the service already), every other
//   file is sent without a base (the service adopts identical content, keeps its own head and
//   the bytes from here as a conflict version where they differ, and takes files it lacks), and
//   no missing file becomes a deletion. Only when that commit went through is the new marker
//   recorded, together with a catch-up of the folder from the start of the feed, which brings
//   what only the service holds, and the service's head where this folder's bytes were kept as
//   a conflict version. Until then the folder stays doubtful and the next run starts over,
//   which the rows written meanwhile make cheap and free of duplicates.
//
// The marker is never synced, listed or placed from the service (is_ignored skips its name and
// the temporary names it is written under).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/config.h"
#include "sync/index.h"

namespace orvane::sync {

inline constexpr const char* kRootMarker = ".trevix-root";
// A marker being written is first a file of this prefix, then renamed into place.
inline constexpr const char* kRootMarkerTemp = ".trevix-root.tmp-";

enum class RootPresence { Present, Away, Doubtful };

// Proves the identity of the folder root `root` of namespace `ns` (`roots_of_ns` are the scan
// roots of that namespace, to map index rows back to files).
RootPresence prove_root(Index& index, int64_t ns, const RootCfg& root,
                        const std::vector<RootCfg>& roots_of_ns);

// Writes a fresh marker into a doubtful folder root (a temporary file synced to disk and renamed
// into place, so a crash never leaves an empty one) and answers what to record once the folder
// has re-joined; nothing when the folder cannot hold a marker.
std::optional<RootRecord> write_fresh_marker(const std::string& folder);
// Records the re-joined folder's marker and asks the pull to catch the folder up from the start
// of the feed, in one transaction.
void complete_rejoin(Index& index, const std::string& folder, const RootRecord& record);

// Whether an identity was recorded for the folder: it was synchronised before.
bool root_known(Index& index, const RootCfg& root);

// Forgets the identity of every root in `before` that `after` no longer synchronises as it was
// (removed, switched off, or mapped to another server path): added or switched on again, it is
// doubtful and re-joins. Its rows stay: a re-join trusts a row only where the file still holds
// the very bytes the row names.
void forget_removed_roots(Index& index, const std::vector<RootCfg>& before,
                          const std::vector<RootCfg>& after);

// The status lines for folders that are away, and for folders that cannot hold a marker.
std::string away_message(const std::vector<std::string>& folders);
std::string receive_only_message(const std::vector<std::string>& folders);

}  // namespace orvane::sync
