#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/session_generation.h"
#include "core/session_map.h"

namespace orvane {

struct SshSession;  // one terminal session: the command queue of the task that owns the connection

// The terminal threads still running. Destroying it stops them and waits for them, so no session
// thread outlives the state it reports to.
class TerminalThreads {
 public:
  TerminalThreads() = default;
  TerminalThreads(const TerminalThreads&) = delete;
  TerminalThreads& operator=(const TerminalThreads&) = delete;
  ~TerminalThreads() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ended_.wait_for(lock, std::chrono::seconds(5), [&] { return running_ == 0; });
  }

  void started() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    --running_;
    ended_.notify_all();
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
  bool stopping_ = false;
};

struct SshState {
  SessionGeneration generation;
  SessionMap<SshSession> sessions;
  TerminalThreads threads;  // last member: destroyed first, while the map still exists
};

}  // namespace orvane
