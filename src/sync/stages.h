#pragma once
// What the engine's stages (the loop, the scan, the commit and the pull) share: the clock and
// warnings of the run, how a path's presence is told, the scan's change items and the check that
// a stage still acts for the current engine.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/app.h"
#include "sync/client.h"
#include "sync/engine.h"
#include "sync/index.h"
#include "sync/paths.h"
#include "sync/root_identity.h"

namespace orvane::sync::stage {

Clock& clock_of(const EngineOptions& o);
void warn(const EngineOptions& o, const std::string& text);

// Metadata of a path: exists, missing (does not exist) or unknown (any other failure).
enum class Presence { Exists, Missing, Unknown };
Presence presence(const std::filesystem::path& p, struct stat* st = nullptr);

// `text` with every control byte shown as "?", for messages.
std::string printable(std::string text);
std::string last_component(const std::string& rel);
int64_t stat_mtime_ms(const struct stat& st);
int64_t stat_ctime_ns(const struct stat& st);

// True while no unlink or newer engine start has superseded the state that a scan or pull
// began with: a superseded task writes no index row, file or feed position.
bool still_current(SyncShared& shared, uint64_t generation);

// The roots a scan examines, with the namespace each belongs to: the enabled own roots, then
// the enabled two-way share mirrors as roots of the share's device.
struct ScanRoot {
  int64_t ns;
  RootCfg root;
};
std::vector<ScanRoot> scan_roots(const SyncConfig& cfg);
std::vector<RootCfg> roots_of(const std::vector<ScanRoot>& roots, int64_t ns);

// Whether the place where a file of `device`'s tree goes is away, and which folder is: a root
// folder (own, or a two-way share folder) must be proved present, or be one that can only
// receive (`receive_only`); for a file root its folder must exist; for a mirror the mirror base,
// or a folder in which it can be made. A download the user asked for (`on_demand`) may also go
// into a doubtful folder and make any mirror folder. Proofs are kept in `proved` by root folder,
// so a page of changes proves each root once.
std::optional<std::filesystem::path> away_place(Index& index, const std::vector<ScanRoot>& roots,
                                                int64_t own, int64_t device,
                                                const Placement& placement,
                                                std::map<std::string, RootPresence>& proved,
                                                const std::set<std::string>& receive_only,
                                                bool on_demand = false);

// One page of the change feed after `since`, or why it could not be read.
std::variant<ChangesResp, std::string> feed_page(const SyncClient& client, const std::string& base,
                                                 int64_t since);

// The versions of `node` as the service lists them (an array; conflict versions included, which
// the feed never shows), or why they could not be read.
std::variant<Json, std::string> node_versions(const SyncClient& client, const std::string& base,
                                              int64_t node);

// One change found by the scan, with the local file it was read from.
struct Item {
  Change change;
  std::filesystem::path local;
  std::filesystem::path anchor;  // the folder it was found below: its root, or a file root's folder
  std::vector<std::string> blocks;
  int64_t ns = 0;
  int64_t size = 0;        // as seen when the file was hashed
  int64_t mtime = 0;       // same
  int64_t inode = 0;       // same
  int64_t ctime = 0;       // same
  bool rejoining = false;  // of a folder re-joining: sent without a base
};

// The second half of a scan: uploads the blocks the service lacks, commits the changes tree by
// tree and applies the results to the index and the conflicts. `committed` tells whether the
// run went through to its end (files the service refused are held back, and still let it).
// `generation` is the engine generation the scan began with: once superseded, nothing more is
// committed, and nothing reaches the state or the status.
std::optional<std::string> upload_and_commit(App& app, SyncShared& shared, std::vector<Item>& items,
                                             Index& index, int64_t own, uint64_t generation,
                                             const EngineOptions& options, bool& committed);

}  // namespace orvane::sync::stage
