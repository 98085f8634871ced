#include "ssh/terminal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/command_error.h"

namespace orvane {

bool TerminalQueue::push(TerminalCmd cmd) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_) return false;
  items_.push_back(std::move(cmd));
  wake_.wake();
  return true;
}

void TerminalQueue::close_senders() {
  std::lock_guard lock(mutex_);
  senders_gone_ = true;
  wake_.wake();
}

void TerminalQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  items_.clear();
}

std::deque<TerminalCmd> TerminalQueue::take(bool& senders_gone) {
  wake_.clear();
  std::lock_guard lock(mutex_);
  senders_gone = senders_gone_;
  return std::exchange(items_, {});
}

EnvironmentVariables locale_variables(const char* const* environment) {
  EnvironmentVariables found;
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    const std::string_view entry = *environment;
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals + 1 == entry.size()) continue;
    const std::string_view name = entry.substr(0, equals);
    if (name == "LANG" || (name.starts_with("LC_") && name.size() > 3))
      found.emplace_back(name, entry.substr(equals + 1));
  }
  if (found.empty()) found.emplace_back("LANG", "C.UTF-8");
  return found;
}

ssh_channel open_terminal_channel(SshConnection& connection, TerminalSize size,
                                  const EnvironmentVariables& environment, const StepLimit& limit) {
  ssh_session s = connection.get();
  ssh_channel channel = ssh_channel_new(s);
  if (channel == nullptr) throw CommandError("Kanal açılamadı: " + ssh_error_text(s));
  std::unique_ptr<ssh_channel_struct, void (*)(ssh_channel)> owned(channel, ssh_channel_free);
  auto step = [&](const std::function<int()>& request) { return run_step(s, request, SSH_AGAIN, limit); };
  if (int rc = step([&] { return ssh_channel_open_session(channel); }); rc != SSH_OK)
    throw CommandError("Kanal açılamadı: " + step_error_text(s, rc));
  // A server may refuse the terminal (OpenSSH with PermitTTY no) and still give a shell, as
  // OpenSSH's own client goes on without one. Only a connection that is gone ends it here.
  if (int rc = step([&] {
        return ssh_channel_request_pty_size(channel, "xterm-256color", static_cast<int>(size.cols),
                                            static_cast<int>(size.rows));
      });
      rc != SSH_OK && (rc == kStepTimedOut || ssh_is_connected(s) == 0 || ssh_channel_is_open(channel) == 0))
    throw CommandError("PTY isteği başarısız: " + step_error_text(s, rc));
  // The shell speaks the user's language where the server accepts it (OpenSSH's AcceptEnv); a
  // refusal changes nothing else, and a connection gone meanwhile fails the shell request below.
  for (const auto& variable : environment) {
    auto request = [&] {
      return ssh_channel_request_env(channel, variable.first.c_str(), variable.second.c_str());
    };
    if (step(request) == kStepTimedOut)
      throw CommandError("Shell isteği başarısız: " + step_error_text(s, kStepTimedOut));
  }
  if (int rc = step([&] { return ssh_channel_request_shell(channel); }); rc != SSH_OK)
    throw CommandError("Shell isteği başarısız: " + step_error_text(s, rc));
  return owned.release();
}

std::string output_event(const std::string& session_id, std::string_view bytes) {
  // The decimal digits of every byte value, and their count.
  static const auto kDecimal = [] {
    std::array<std::array<char, 4>, 256> table{};
    for (int i = 0; i < 256; ++i) {
      char* end = std::to_chars(table[i].data(), table[i].data() + 3, i).ptr;
      table[i][3] = static_cast<char>(end - table[i].data());
    }
    return table;
  }();
  std::string out = "{\"session_id\":" + to_wire(Json(session_id)) + ",\"data\":[";
  const size_t start = out.size();
  size_t length = bytes.empty() ? 0 : bytes.size() - 1;  // the commas
  for (char byte : bytes)
    length += static_cast<size_t>(kDecimal[static_cast<unsigned char>(byte)][3]);
  out.resize(start + length + 2);
  char* at = out.data() + start;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto& digits = kDecimal[static_cast<unsigned char>(bytes[i])];
    if (i > 0) *at++ = ',';
    for (int d = 0; d < digits[3]; ++d) *at++ = digits[static_cast<size_t>(d)];
  }
  *at++ = ']';
  *at = '}';
  return out;
}

namespace {

using Clock = std::chrono::steady_clock;

// Output read from the channel is gathered into one event up to this many bytes, or for this
// long while more keeps coming. A page event costs far more than a read, and output that stops
// coming is forwarded at once. The event's text, up to four characters a byte, stays below the
// size from which the allocator maps fresh memory for every block.
constexpr size_t kEventBytes = 30 * 1024;
constexpr auto kEventDelay = std::chrono::milliseconds(4);

struct Terminal {
  SshState& state;
  App& app;
  std::string id;
  std::unique_ptr<SshConnection> connection;
  ssh_channel channel;
  std::shared_ptr<TerminalQueue> queue;
  std::weak_ptr<SshSession> entry;  // only compared: a held sender would keep the queue open
  std::string output;               // read, not yet forwarded
  Clock::time_point output_since;   // when the oldest of it was read
  uint64_t forwarded = 0;           // bytes of output forwarded to the page
  uint64_t drawn = 0;               // of those, the bytes the page has reported drawn

  // The page is behind: nothing more is read until it has drawn more.
  bool page_behind() const { return forwarded - drawn >= kUndrawnOutputMost; }
};

void flush_output(Terminal& t) {
  if (t.output.empty()) return;
  t.app.emit_wire("ssh://output", output_event(t.id, t.output));
  t.forwarded += t.output.size();
  t.output.clear();
}

// Forwards what the channel holds, a bounded amount per turn so that keystrokes (a Ctrl-C into a
// flood of output) are never starved. False when the shell or the connection has ended.
bool drain_output(Terminal& t) {
  char buffer[32768];
  bool more = false;
  for (int stream = 0; stream < 2; ++stream) {
    for (int turn = 0;; ++turn) {
      if (turn == 8 || t.page_behind()) {
        more = true;  // the rest waits for the next turn
        break;
      }
      int n = ssh_channel_read_nonblocking(t.channel, buffer, sizeof buffer, stream);
      if (n == SSH_ERROR) return false;
      if (n <= 0) break;  // nothing more now (0) or end of file (SSH_EOF)
      if (t.output.empty()) t.output_since = Clock::now();
      t.output.append(buffer, static_cast<size_t>(n));
      if (t.output.size() >= kEventBytes) flush_output(t);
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
    // While the page is behind, the server's output stays unread: the channel's window closes
    // and the server holds the rest.
    if (!t.page_behind() && !drain_output(t)) break;

    bool senders_gone = false;
    for (TerminalCmd& cmd : t.queue->take(senders_gone)) {
      if (auto* w = std::get_if<WriteCmd>(&cmd)) {
        pending += w->bytes;
      } else if (auto* r = std::get_if<ResizeCmd>(&cmd)) {
        ssh_channel_change_pty_size(t.channel, static_cast<int>(r->cols), static_cast<int>(r->rows));
      } else if (auto* seen = std::get_if<SeenCmd>(&cmd)) {
        // Reports may come out of order; a count beyond what was sent is held to it.
        t.drawn = std::max(t.drawn, std::min(seen->total, t.forwarded));
      } else {
        running = false;
        break;
      }
    }
    if (!running || senders_gone) break;

    if (!pending.empty()) {
      int n = write_within_window(t.channel, pending, 32768);
      if (n == SSH_ERROR) pending.clear();  // a failed write is dropped; the session goes on
      else if (n > 0) pending.erase(0, static_cast<size_t>(n));
    }

    // Output, the end of the channel or a failure waiting in libssh is served at once. Its poll
    // flags tell only what it waits for (reading, always), not that anything came.
    bool readable = !t.page_behind() && (ssh_channel_poll(t.channel, 0) != 0 || ssh_channel_poll(t.channel, 1) != 0);
    if (readable && Clock::now() - t.output_since < kEventDelay) continue;
    flush_output(t);
    if (readable) continue;
    // With bytes waiting for the window, look again soon: the window may have opened while
    // libssh was reading for another reason. While the page is behind, only its report (through
    // the queue) or the keys wake the loop.
    wait_for_session(s, t.queue->wake_fd(), pending.empty() ? 1000 : 20, !t.page_behind());
  }

  flush_output(t);  // what was read before the end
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

std::shared_ptr<SshSession> start_terminal(SshState& state, App& app, const std::string& id,
                    std::unique_ptr<SshConnection> connection, ssh_channel channel) {
  auto queue = std::make_shared<TerminalQueue>();
  auto entry = std::make_shared<SshSession>(queue);
  // The replaced session's sender is dropped here, which ends that session.
  state.sessions.insert(id, entry);
  Terminal t{state, app, id, std::move(connection), channel, std::move(queue), entry};
  state.threads.started();
  std::thread(run_terminal, std::move(t)).detach();
  return entry;
}

}  // namespace orvane
