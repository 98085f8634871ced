#pragma once
// The managed state of folder and clipboard sync: the configuration in memory, the status, the
// open conflicts, the paths waiting to be scanned and the engine's steering flags, shared by the
// sync commands, the engine task and the clipboard code.
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/runtime.h"
#include "sync/config.h"
#include "sync/hashing.h"
#include "sync/status.h"

namespace orvane::sync {

using SteadyTime = std::chrono::steady_clock::time_point;

// Wakes the engine. A wake given while nobody waits is kept as one pending wake, so the next
// wait returns at once; several wakes before a wait count as one.
class Notifier {
 public:
  void notify();
  // Waits until notified or until `timeout` passes. One waiter at a time (the engine).
  Task<void> wait(std::chrono::milliseconds timeout);
  // Takes a pending wake without waiting; true when there was one.
  bool take();

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

// A file the service did not take, as it was when it was hashed: while it stays the same, the
// next scan offers it again with this hash instead of reading it again.
struct HeldBack {
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t inode = 0;
  int64_t ctime = 0;
  FileHash hash;
  std::string reason;  // why the service did not take it, for the status
};

// What keeps synchronisation from being complete, shown in the status for as long as it lasts
// (see compose_holds): the places that are away, as the last scan and the last pull found them,
// and what the last scan could not send.
struct Holds {
  std::set<std::string> away_scan;
  std::set<std::string> away_pull;
  std::vector<std::string> notes;
};

// The state behind the state lock.
struct Inner {
  // Whose sync data is loaded: the folder of an account below "sync/accounts", or none for the
  // single folder of earlier versions (callers that name no account).
  std::optional<std::string> account;
  // Signed out: nothing is loaded, and nothing acts, until an account is chosen again.
  bool signed_out = false;
  SyncConfig cfg;
  std::string token;
  std::string api;            // service origin without trailing "/"
  std::filesystem::path dir;  // sync data folder; empty until init_dir ran
  Status status;
  std::vector<ConflictInfo> conflicts;
  std::vector<std::string> ignore;
  std::map<std::string, SteadyTime> dirty;  // local path → stamp of its last reported change
  std::map<int64_t, std::string> device_slugs;
  bool running = false;
  // Raised by every engine start. An engine task ends as soon as it finds another generation
  // than its own, so a stop followed by a start never leaves two engines acting.
  uint64_t engine_generation = 0;
  // Raised by every rewind of the feed position: a pull that began before it stores no position.
  uint64_t feed_generation = 0;
  // Files the service refused, by namespace and server path (see HeldBack).
  std::map<std::pair<int64_t, std::string>, HeldBack> held_back;
  // Local paths whose names stay out of synchronisation and were warned about once.
  std::set<std::string> unsyncable_warned;
  // Names left out because the scan cannot follow them (see unsyncable_name), shown in the
  // status for as long as they stay: the local paths the last scan met, and the server paths
  // the pull did not place (until the file is deleted at the service).
  std::set<std::string> skipped_local;
  std::set<std::string> skipped_remote;
  // Receive-only mirror copies (device id, server path) edited here and warned about, with the
  // text of the warning, until they hold what the index records for them again
  // (edited_copies.h). The status lists them, so a page loaded later shows them too.
  std::map<std::pair<int64_t, std::string>, std::string> edited_copies_warned;
  // Of those, the copies a later version of their source passed by: the feed position of the
  // first such version, from which the mirror catches up once the copy is put back.
  std::map<std::pair<int64_t, std::string>, int64_t> edited_copies_passed;
  Holds holds;
  // The hold text the status shows now, so a later change can replace or clear it.
  std::string shown_holds;
  // Root folders that cannot hold a marker: they only receive, and were re-joined once.
  std::set<std::string> receive_only;
  // Root folders whose re-join was announced (once, until they are proved again).
  std::set<std::string> rejoin_announced;
  // The status text while the earlier folder's move under this account waits (account_start.h).
  std::optional<std::string> move_waiting;
  // What became of a damaged or lost index (index_recovery.h), shown in the status until the
  // pull after the one that read the feed again.
  std::optional<std::string> index_note;
  bool index_note_shown_once = false;
  // The feed position the configuration held when a new index had the feed read again: a copy
  // without a row that differs from an entry up to there may still match a later one, so it is
  // not yet told as edited here.
  int64_t feed_replayed_to = 0;
};

// The status line of what is held; empty when nothing is.
std::string holds_text(const Inner& inner);
// Shows what is held in the status whenever it would otherwise say all is well, and keeps the
// shown text current: an idle status with no error shows the holds as an error, and one that
// shows holds follows them (back to idle when they are gone). A failure of its own is left.
void compose_holds(Inner& inner);

// Makes the next pull read the change feed from its beginning; a pull in flight keeps its own
// later position to itself.
void rewind_feed(Inner& inner);

// What the status says while names are left out of synchronisation; nothing when none is.
std::optional<std::string> skipped_names_message(const Inner& inner);

struct SyncShared {
  std::mutex mutex;  // the state lock over `inner`
  Inner inner;
  Notifier notify;
  std::atomic<bool> pull_now{false};
  // Serialises writers of config.json; taken before the state lock, never while holding it.
  std::mutex config_writer;
  // Held by an engine for the length of one turn: an engine that is ending finishes its turn
  // before a newly started one begins its first.
  std::mutex turn;
};

// Makes sure the sync data folder of the chosen account is known and its configuration loaded
// (once per choice of account); nothing while signed out.
void init_dir(const App& app, SyncShared& shared);

// The folder an account's sync data live in, below "sync/accounts" of the data directory: the
// account id itself when it is a plain name, else a hash of it.
std::filesystem::path account_dir(const App& app, const std::string& account);
// The single folder that held every account's data before they were kept apart.
std::filesystem::path shared_sync_dir(const App& app);

// Makes `account`'s sync data (the single folder with none) the ones in use. When another
// account's are loaded, or none since a sign-out, everything of them in memory goes first and
// their engine ends, so nothing of one account ever acts for another. Answers whether it
// changed.
bool select_account(SyncShared& shared, const std::optional<std::string>& account);
// Sign-out: the engine ends and nothing of the account stays in memory.
void leave_account(SyncShared& shared);

// Writes the configuration now in memory to config.json. Writers are serialised and each copies
// the configuration only once it is its turn to write, so an older copy never lands after a
// newer one. Answers an error text on failure.
std::optional<std::string> persist_config(SyncShared& shared);

// Applies one status change under the state lock, then emits "sync:status" with the result.
void set_status(App& app, SyncShared& shared, const std::function<void(Status&)>& change);
// The same for a stage of the engine of `generation`: once a newer start, a sign-out or another
// account has superseded it, nothing is applied or emitted.
void set_status(App& app, SyncShared& shared, uint64_t generation,
                const std::function<void(Status&)>& change);
void emit_status(App& app, const Status& status);

}  // namespace orvane::sync

namespace orvane {

struct SyncState {
  std::shared_ptr<sync::SyncShared> shared = std::make_shared<sync::SyncShared>();
};

}  // namespace orvane
