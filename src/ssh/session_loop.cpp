/*
 * Helpers for the thread that drives one libssh session in non-blocking mode. LoopWake lets other
 * threads interrupt that thread's poll. wait_for_session polls the session socket together with a
 * wake descriptor. run_step retries a non-blocking libssh call until it stops asking for another
 * try. write_within_window keeps writes inside the peer's window.
 */
#include "ssh/session_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core/session_generation.h"

namespace orvane {

LoopWake::LoopWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopWake::~LoopWake() {
  if (fd_ >= 0) ::close(fd_);
}

void LoopWake::wake() {
  std::lock_guard lock(mutex_);
  // signalled_ keeps at most one unread count pending. Repeated wakes before a clear therefore
  // cost one write, and clear never reads an empty eventfd.
  if (signalled_) return;
  signalled_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void LoopWake::clear() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return;  // the loop clears at every turn, mostly with nothing signalled
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  signalled_ = false;
}

void wait_for_session(ssh_session session, int wake_fd, int timeout_ms, bool reading) {
  // A socket libssh has closed reads as -1, which poll passes over.
  pollfd fds[2] = {{ssh_get_fd(session), static_cast<short>(reading ? POLLIN : 0), 0},
                   {wake_fd, POLLIN, 0}};
  if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) fds[0].events |= POLLOUT;
  ::poll(fds, 2, timeout_ms);
  // Output libssh holds back is flushed with a zero timeout, so the flush does not block the loop.
  if (fds[0].revents & POLLOUT) ssh_blocking_flush(session, 0);
}

int run_step(ssh_session session, const std::function<int()>& step, int again, const StepLimit& limit) {
  for (;;) {
    const int rc = step();
    if (rc != again) return rc;
    if (limit.stopped && limit.stopped()) throw_session_ended();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kStepTimedOut;
    // No wake descriptor is passed here. Each wait is capped at 100 ms so that stopped is asked
    // often: a deadline 250 ms away waits 100, 100 and then 50 ms.
    wait_for_session(session, -1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
  }
}

int write_within_window(ssh_channel channel, std::string_view bytes, size_t most) {
  const size_t chunk = std::min({bytes.size(), most, size_t{ssh_channel_window_size(channel)}});
  if (chunk == 0) return 0;
  return ssh_channel_write(channel, bytes.data(), static_cast<uint32_t>(chunk));
}

}  // namespace orvane
