#pragma once
// A synchronised folder is known by what it holds, never by numbers the disk hands out (device,
// inode and change time change when a disk comes back under another name, a FAT stick is plugged
// in again or `chmod -R` runs). The engine keeps a small marker file in the folder holding a
// random id, puts the id with a generation on the root folder as an extended attribute, and
// records both in the index. After every commit or pull that changed what the folder holds, the
// next generation is written and recorded. Where the folder keeps the attribute, the generation
// moves there alone, and so does the fresh id of a re-join: a marker file is written only where
// none is and is never changed after, whatever id it names, so a repository that commits it
// stays clean on every computer that syncs it (each one's folder is named by its attribute, the
// committed marker by whichever wrote it first). Where it keeps none, the marker file carries
// the id and generation and is written again each time (under a temporary name, renamed into
// place). A folder is one of three:
//
// - Present: its attribute (or, without one, its marker) holds the recorded id and the recorded
//   generation, or the one after it (the engine stopped between writing and recording it); with
//   the attribute, its marker file is still the one last seen there (whatever it names), or the
//   folder is another one that carries the attribute (a copy made with it, another device
//   number). A marker deleted, emptied, written, put back older or replaced by another
//   computer's by the user's tools (`git checkout`, `git pull`, `git clean -fdx`, `chmod -R`)
//   leaves the folder present while it was changed in place: its attribute still holds the
//   recorded identity (or, without one, some of its indexed files are still the very same files
//   by inode, size and time), and every indexed file that is not the very same was written after
//   the sync that recorded it, which makes it an edit made here. The proof is then written
//   again: with the attribute, a marker file only where there is none.
// - Away: the folder is missing, cannot be read, or is empty while files are indexed below it
//   (an unmounted disk's mount point). Nothing is deleted, sent or placed for it; it is proved
//   again at every scan and pull and resumes by itself. A disk mounted on a folder below a root
//   is recorded when a scan finds it; while that folder is empty or back on its parent's device,
//   it and everything below it are away in the same way.
// - Doubtful: anything else. A restored backup or an old copy carries an older generation or
//   holds files with the times they had elsewhere (tar and `rsync -a` carry no attribute, so
//   their files decide, or a marker naming another id); a folder replaced by another one, an id
//   recorded for another root, a root added again or switched on again all lose the proof. Such
//   a folder is never trusted and never held: it re-joins (see the scan), deciding each file by
//   what the service's histories say, never by rule where they cannot tell.
//
// The marker is never synced, listed or placed from the service (is_marker_name tells its name
// and the temporary names it is written under). Where the folder lies in a git work tree, the
// repository is told that these names are the engine's own (git_exclude.h): git takes the marker
// for an ignored file, so a checkout of a commit that holds a committed marker replaces the one
// written here, `git stash -u` leaves it, and `git status` does not show it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/config.h"
#include "sync/index.h"

namespace orvane::sync {

inline constexpr const char* kRootMarker = ".trevix-root";
// A marker being written is first a file of this prefix, then renamed into place.
inline constexpr const char* kRootMarkerTemp = ".trevix-root.tmp-";
// The root folder's extended attribute holding the same record as the marker.
inline constexpr const char* kRootAttribute = "user.trevix-root";

// Whether `name` (a last path component) is the marker's or one of its temporary copies'.
bool is_marker_name(std::string_view name);

enum class RootPresence { Present, Away, Doubtful };

// Proves the identity of the folder root `root` of namespace `ns` (`roots_of_ns` are the scan
// roots of that namespace, to map index rows back to files).
RootPresence prove_root(Index& index, int64_t ns, const RootCfg& root,
                        const std::vector<RootCfg>& roots_of_ns);

// The folders below `root` that a disk was mounted on and that are away now: missing, unreadable,
// empty, or on the device of the folder that holds them.
std::vector<std::string> away_mounts(Index& index, const RootCfg& root);

// Gives a doubtful folder root a fresh id (in its attribute, where it keeps one, leaving a marker
// file there as it is; else in its marker file) and answers what to record once the folder has
// re-joined; nothing when the folder cannot hold a marker.
std::optional<RootRecord> write_fresh_marker(const std::string& folder);
// Records the re-joined folder's marker and asks the pull to catch the folder up from the start
// of the feed, in one transaction.
void complete_rejoin(Index& index, const std::string& folder, const RootRecord& record);
// After a commit or a pull changed what a present folder holds: the next generation is written
// and recorded, so a backup or copy made before this change is told apart from it.
void advance_marker(Index& index, const std::string& folder);

// Whether an identity was recorded for the folder: it was synchronised before.
bool root_known(Index& index, const RootCfg& root);

// Forgets every own root (of namespace `own`) in `before` that `after` no longer synchronises as
// it was: its identity (added or switched on again, it is doubtful and re-joins) and, when it was
// removed or mapped to another server path, its rows and mount points, so it joins as new.
void forget_removed_roots(Index& index, int64_t own, const std::vector<RootCfg>& before,
                          const std::vector<RootCfg>& after);

// The status lines for folders that are away, for folders that cannot hold a marker, and for
// folders whose re-join waits for the service's histories.
std::string away_message(const std::vector<std::string>& folders);
std::string receive_only_message(const std::vector<std::string>& folders);
std::string rejoin_waits_message(const std::vector<std::string>& folders);

}  // namespace orvane::sync
