#pragma once
// The folder-sync engine: one background task that watches the synchronised folders, scans what
// changed once it has been quiet for a while, commits local changes to the service, sends
// heartbeats and pulls the service's change feed. Each turn is a plain blocking function, so
// tests drive it turn by turn with their own clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/runtime.h"
#include "sync/sync_state.h"

namespace orvane::sync {

class Watcher;

// Time as the engine sees it; tests pass a clock they move by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime steady() = 0;
  virtual std::string now_iso() = 0;  // UTC time text
};
Clock& system_clock();

struct EngineOptions {
  std::chrono::milliseconds quiet{3000};         // a dirty path settles after this long
  std::chrono::milliseconds full_scan{600'000};  // whole-tree scans at most this often
  std::chrono::milliseconds heartbeat{60'000};
  std::chrono::milliseconds pull{60'000};
  std::chrono::milliseconds idle_wait{1000};
  std::chrono::milliseconds paused_wait{5000};
  bool watch = true;                             // start the file-system watcher
  std::shared_ptr<Clock> clock;                  // the system clock when null
  std::function<void(const std::string&)> warn;  // warnings; standard error when null
  // Commit and block-check slice sizes (service limits).
  size_t check_slice = 5000;
  size_t commit_slice = 1000;
  // Deletion rows are kept until the stored feed position is this far past them. Ten pages of
  // the feed: a page read again, a commit answer whose position runs ahead of other devices'
  // entries and a listing read before thousands of later changes all still meet the row, while
  // a mass deletion leaves at most this many rows for every scan to step over.
  int64_t deletion_margin = 5000;
};

// Sends local changes of the enabled roots and two-way share mirrors to the service. `paths`
// limits the scan to what lies on the way to or below them; without it every file is examined.
// A root folder whose identity is not proved (root_identity.h) is left alone and named in the
// answer. The stages: scan.cpp finds the changes, commit.cpp sends them.
std::optional<std::string> scan_and_commit(App& app, SyncShared& shared,
                                           const std::optional<std::vector<std::string>>& paths,
                                           const EngineOptions& options = {});

// Applies the service's change feed from lastSeq on, page by page (pull.cpp). A change whose
// place is away is held, and lastSeq is never stored past it.
std::optional<std::string> pull(App& app, SyncShared& shared, const EngineOptions& options = {});

class Engine {
 public:
  enum class Turn { End, Paused, Active };

  Engine(App& app, std::shared_ptr<SyncShared> shared, EngineOptions options, uint64_t generation);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // One turn of the loop (blocking). End: the engine was stopped or replaced by a newer one.
  Turn turn();
  // Paths the watcher reported and the loop has not taken yet (for tests).
  void report(const std::vector<std::string>& paths);
  Watcher* watcher() { return watcher_.get(); }
  const EngineOptions& options() const { return options_; }
  SyncShared& shared() { return *shared_; }

 private:
  // Nothing of a turn goes on once another start, a sign-out or another account superseded it.
  bool superseded();
  // Takes the entries of `changed` that have been quiet for the quiet period by `now`.
  std::vector<std::string> take_settled(std::map<std::string, SteadyTime>& changed,
                                        SteadyTime now) const;
  // A turn while the earlier folder's move waits: the move is asked again, at the pull's pace
  // or when a pull is asked for, and nothing else runs until it is settled. Nothing when the
  // turn goes on as usual.
  std::optional<Turn> retry_move();

  App& app_;
  std::shared_ptr<SyncShared> shared_;
  EngineOptions options_;
  uint64_t generation_;
  std::unique_ptr<Watcher> watcher_;
  std::mutex channel_mutex_;
  std::vector<std::string> channel_;
  // Reported paths in receive-only mirrors, with the stamp of their last report, waiting to be
  // compared with the index (edited_copies.h).
  std::map<std::string, SteadyTime> copies_to_check_;
  // Receive-only mirror folders compared whole since this engine started: a copy edited while
  // the program was not running is found once at start, as the first full scan finds the roots'.
  std::set<std::string> mirrors_checked_;
  SteadyTime last_full_scan_, last_heartbeat_, last_pull_, last_move_try_;
  // The open conflicts have been listed from the service's marks since this engine started.
  bool conflicts_listed_ = false;
};

// Makes sure exactly one engine runs: raises `running` and the engine generation under the state
// lock and spawns the loop on the runtime. An engine of an earlier generation ends at its next
// turn, after its current one, and never overlaps a turn of the new one.
void start_engine(App& app, Runtime& runtime, std::shared_ptr<SyncShared> shared,
                  EngineOptions options = {});
// Clears `running` and wakes the engine, which ends at its next turn.
void stop_engine(SyncShared& shared);

}  // namespace orvane::sync
