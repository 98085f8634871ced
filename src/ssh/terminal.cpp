#include "ssh/terminal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/command_error.h"

namespace orvane {

TerminalQueue::TerminalQueue() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
TerminalQueue::~TerminalQueue() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

namespace {
void wake(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}
}  // namespace

bool TerminalQueue::push(TerminalCmd cmd) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_) return false;
  items_.push_back(std::move(cmd));
  wake(wake_fd_);
  return true;
}

void TerminalQueue::close_senders() {
  std::lock_guard lock(mutex_);
  senders_gone_ = true;
  wake(wake_fd_);
}

void TerminalQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  items_.clear();
}

std::deque<TerminalCmd> TerminalQueue::take(bool& senders_gone) {
  std::lock_guard lock(mutex_);
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  senders_gone = senders_gone_;
  return std::exchange(items_, {});
}

ssh_channel open_terminal_channel(SshConnection& connection, TerminalSize size) {
  ssh_session s = connection.get();
  ssh_channel channel = ssh_channel_new(s);
  if (channel == nullptr || ssh_channel_open_session(channel) != SSH_OK) {
    std::string text = ssh_error_text(s);
    if (channel != nullptr) ssh_channel_free(channel);
    throw CommandError("Kanal açılamadı: " + text);
  }
  // A server may refuse the terminal (OpenSSH with PermitTTY no) and still give a shell, as
  // OpenSSH's own client goes on without one. Only a connection that is gone ends it here.
  if (ssh_channel_request_pty_size(channel, "xterm-256color", static_cast<int>(size.cols),
                                   static_cast<int>(size.rows)) != SSH_OK &&
      (ssh_is_connected(s) == 0 || ssh_channel_is_open(channel) == 0)) {
    std::string text = ssh_error_text(s);
    ssh_channel_free(channel);
    throw CommandError("PTY isteği başarısız: " + text);
  }
  if (ssh_channel_request_shell(channel) != SSH_OK) {
    std::string text = ssh_error_text(s);
    ssh_channel_free(channel);
    throw CommandError("Shell isteği başarısız: " + text);
  }
  return channel;
}

namespace {

struct Terminal {
  SshState& state;
  App& app;
  std::string id;
  std::unique_ptr<SshConnection> connection;
  ssh_channel channel;
  std::shared_ptr<TerminalQueue> queue;
  std::weak_ptr<SshSession> entry;  // only compared: a held sender would keep the queue open
};

void emit_output(Terminal& t, const char* data, int n) {
  Json bytes = Json::array();
  for (int i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(data[i]));
  Json payload = Json::object();
  payload["session_id"] = t.id;
  payload["data"] = std::move(bytes);
  t.app.emit("ssh://output", payload);
}

// Forwards what the channel holds, a bounded amount per turn so that keystrokes (a Ctrl-C into a
// flood of output) are never starved. False when the shell or the connection has ended.
bool drain_output(Terminal& t) {
  char buffer[32768];
  bool more = false;
  for (int stream = 0; stream < 2; ++stream) {
    for (int turn = 0;; ++turn) {
      if (turn == 8) {
        more = true;  // the rest waits for the next turn
        break;
      }
      int n = ssh_channel_read_nonblocking(t.channel, buffer, sizeof buffer, stream);
      if (n == SSH_ERROR) return false;
      if (n <= 0) break;  // nothing more now (0) or end of file (SSH_EOF)
      emit_output(t, buffer, n);
    }
  }
  // The end counts only once everything before it has been forwarded.
  return more || !(ssh_channel_is_eof(t.channel) || ssh_channel_is_closed(t.channel) ||
                   !ssh_is_connected(t.connection->get()));
}

// The session loop. Writes go out only as far as the peer's window allows, between reads, so a
// large paste into a program that echoes it never stops its output from being read.
void run_terminal(Terminal t) {
  ssh_session s = t.connection->get();
  ssh_set_blocking(s, 0);
  std::string pending;  // written bytes the channel has not taken yet
  bool running = true;
  while (running && !t.state.threads.stopping()) {
    if (!drain_output(t)) break;

    bool senders_gone = false;
    for (TerminalCmd& cmd : t.queue->take(senders_gone)) {
      if (auto* w = std::get_if<WriteCmd>(&cmd)) {
        pending += w->bytes;
      } else if (auto* r = std::get_if<ResizeCmd>(&cmd)) {
        ssh_channel_change_pty_size(t.channel, static_cast<int>(r->cols), static_cast<int>(r->rows));
      } else {
        running = false;
        break;
      }
    }
    if (!running || senders_gone) break;

    if (!pending.empty()) {
      uint32_t window = ssh_channel_window_size(t.channel);
      size_t chunk = std::min<size_t>(pending.size(), std::min<uint32_t>(window, 32768));
      if (chunk > 0) {
        int n = ssh_channel_write(t.channel, pending.data(), static_cast<uint32_t>(chunk));
        if (n == SSH_ERROR) pending.clear();  // a failed write is dropped; the session goes on
        else if (n > 0) pending.erase(0, static_cast<size_t>(n));
      }
    }

    int flags = ssh_get_poll_flags(s);
    if ((flags & SSH_READ_PENDING) || ssh_channel_poll(t.channel, 0) > 0 || ssh_channel_poll(t.channel, 1) > 0)
      continue;
    pollfd fds[2] = {{ssh_get_fd(s), POLLIN, 0}, {t.queue->wake_fd(), POLLIN, 0}};
    if (flags & SSH_WRITE_PENDING) fds[0].events |= POLLOUT;
    // With bytes waiting for the window, look again soon: the window may have opened while
    // libssh was reading for another reason.
    int timeout = pending.empty() ? 1000 : 20;
    ::poll(fds, 2, timeout);
    if (fds[0].revents & POLLOUT) ssh_blocking_flush(s, 0);
  }

  t.queue->close_receiver();
  // The entry goes first, then the page hears that the session ended. A newer session that took
  // over the id keeps its entry.
  if (auto removed = t.state.sessions.remove(t.id);
      removed && (t.entry.owner_before(removed) || removed.owner_before(t.entry)))
    t.state.sessions.insert(t.id, std::move(removed));
  t.app.emit("ssh://closed", Json(t.id));
  ssh_channel_free(t.channel);
  t.connection.reset();
  t.state.threads.ended();
}

}  // namespace

void start_terminal(SshState& state, App& app, const std::string& id,
                    std::unique_ptr<SshConnection> connection, ssh_channel channel) {
  auto queue = std::make_shared<TerminalQueue>();
  auto entry = std::make_shared<SshSession>(queue);
  // The replaced session's sender is dropped here, which ends that session.
  state.sessions.insert(id, entry);
  Terminal t{state, app, id, std::move(connection), channel, std::move(queue), entry};
  state.threads.started();
  std::thread(run_terminal, std::move(t)).detach();
}

}  // namespace orvane
