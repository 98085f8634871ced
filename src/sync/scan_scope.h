#pragma once
// What the scan of a root covers. A folder root may hold folders whose files are not its own: the
// mirror base, where other devices' trees are placed; the program's data folders (the index, the
// configuration with the device key, the page's stored token); and other roots or two-way share
// folders, which are scanned as roots of their own. Sent as the root's files, a mirror would go
// back to the device it came from, which places it in its own mirror below its own root and
// sends it again: two computers that each synchronise their home folder would copy each other's
// trees into ever deeper folders. So the scan never goes into them, and a root list whose roots
// are one folder, lie one inside another, or lie in the mirror base or a program folder is
// refused.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "sync/config.h"

namespace orvane::sync {

// The folders no root sends from, wherever they lie.
struct KeptOut {
  std::filesystem::path mirror_base;
  std::vector<std::filesystem::path> program_folders;  // the data folder, the sync data folder
  std::vector<std::filesystem::path> share_folders;    // two-way share folders (below the base)
};
KeptOut kept_out(const App& app, const SyncConfig& cfg, const std::filesystem::path& sync_dir);

// What the scan of `root` leaves out: the kept-out folders and the `other_roots` (local paths of
// the other scan roots) that lie strictly below it, each spelled as the walk from
// `root.local_path` meets it (links on the way resolved). `whole`: an own root that lies at or
// inside the mirror base or a program folder sends nothing at all.
struct LeftOut {
  std::set<std::string> paths;
  bool whole = false;
};
LeftOut left_out_of(const RootCfg& root, bool own, const std::vector<std::string>& other_roots,
                    const KeptOut& kept);
// The status line for roots that lie where nothing is sent from (kept from an earlier list).
std::string not_scanned_message(const std::vector<std::string>& roots);
// Whether `path` is one of `left` or lies below one.
bool in_left_out(const std::filesystem::path& path, const LeftOut& left);

// Whether a change the watcher reported lies where no scan sends from: in a program folder, or in
// the mirror base outside the two-way share folders.
bool outside_every_scan(const std::filesystem::path& path, const KeptOut& kept);

// Why `roots` cannot be synchronised together, in the user's words; nothing when they can.
std::optional<std::string> overlap_refusal(const std::vector<RootCfg>& roots, const KeptOut& kept);

}  // namespace orvane::sync
