#pragma once
// What a thread that alone drives one libssh session needs: a way for other threads to wake it,
// a wait on the session's socket, and writes that never wait for the peer's window.
#include <libssh/libssh.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

namespace orvane {

// An eventfd that other threads signal to wake the session's thread from its wait.
class LoopWake {
 public:
  LoopWake();
  ~LoopWake();
  LoopWake(const LoopWake&) = delete;
  LoopWake& operator=(const LoopWake&) = delete;

  // Signals the eventfd unless it is signalled already.
  void wake();
  // Called by the session's thread before it looks for work.
  void clear();
  int fd() const { return fd_; }

 private:
  std::mutex mutex_;
  int fd_ = -1;
  bool signalled_ = false;  // the eventfd holds a count not yet read
};

// Waits until the session's socket has something to read (unless `reading` is false), or can
// take what libssh holds back for it (which is then flushed), `wake_fd` is signalled, or
// `timeout_ms` passes. Expects the session in non-blocking mode.
void wait_for_session(ssh_session session, int wake_fd, int timeout_ms, bool reading = true);

// How long one step of opening a connection may wait for the server, and what else makes it give
// up (the program quitting; may be empty).
struct StepLimit {
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> stopped;
};

// run_step's answer when the deadline passed first.
inline constexpr int kStepTimedOut = -100;

// Runs `step`, a libssh call on `session` in non-blocking mode, again for as long as it answers
// `again` (SSH_AGAIN, or SSH_AUTH_AGAIN for an authentication), waiting on the session's socket
// between tries. Answers the step's result, or kStepTimedOut; throws kSessionEndedText once
// `limit.stopped` says so.
int run_step(ssh_session session, const std::function<int()>& step, int again, const StepLimit& limit);

// Hands the front of `bytes` to the channel, at most `most` bytes and only as many as the peer's
// window takes now: the thread never waits there for the peer, so it goes on reading meanwhile.
// Answers the number of bytes taken (0 while the window is closed) or SSH_ERROR.
int write_within_window(ssh_channel channel, std::string_view bytes, size_t most);

}  // namespace orvane
