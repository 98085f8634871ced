#pragma once
// Interactive remote shells. Each terminal's connection is owned by one session thread that
// forwards the shell's output as "ssh://output" events and carries the page's keystrokes and
// window sizes, queued by the commands, to the channel. Output goes to the page only as fast as
// the page draws it (it reports what it has drawn): a flood waits on the server, where a Ctrl-C
// discards it, instead of in a queue before the page.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/app.h"
#include "ssh/connection.h"
#include "ssh/session_loop.h"
#include "ssh/ssh_state.h"

namespace orvane {

struct WriteCmd {
  std::string bytes;
};
struct ResizeCmd {
  uint32_t cols = 0;
  uint32_t rows = 0;
};
struct CloseCmd {};
// The page has drawn the first `total` bytes of the session's output.
struct SeenCmd {
  uint64_t total = 0;
};
using TerminalCmd = std::variant<WriteCmd, ResizeCmd, CloseCmd, SeenCmd>;

// The unbounded queue between the commands and one session thread. Pushing never waits; the
// session thread wakes through an eventfd it polls beside the connection's socket.
class TerminalQueue {
 public:
  // False when the session thread has gone.
  bool push(TerminalCmd cmd);
  // Every sender has been dropped: the session ends.
  void close_senders();
  void close_receiver();

  int wake_fd() const { return wake_.fd(); }
  // Takes everything queued; `senders_gone` tells whether no more will come.
  std::deque<TerminalCmd> take(bool& senders_gone);

 private:
  std::mutex mutex_;
  std::deque<TerminalCmd> items_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
  LoopWake wake_;
};

// The map's entry: the sending end of one session's queue. Dropping it closes the queue.
struct SshSession {
  explicit SshSession(std::shared_ptr<TerminalQueue> q) : queue(std::move(q)) {}
  ~SshSession() { queue->close_senders(); }
  std::shared_ptr<TerminalQueue> queue;
};

struct TerminalSize {
  uint32_t cols = 80;
  uint32_t rows = 24;
};

// The payload of "ssh://output" as JSON text: {"session_id":…,"data":[…]}, the bytes as numbers
// in order.
std::string output_event(const std::string& session_id, std::string_view bytes);

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// The locale the program runs with, as the shell on the server should have it: LANG and every
// LC_* variable set (not empty) in `environment` (entries "NAME=value", ending with a null),
// in their order there; LANG=C.UTF-8 when there is none.
EnvironmentVariables locale_variables(const char* const* environment);

// Opens the session channel with a pseudo-terminal, the `environment` variables and a shell on
// `connection`. A server may refuse any of the variables; the shell opens all the same. Blocking,
// within `limit`.
ssh_channel open_terminal_channel(SshConnection& connection, TerminalSize size,
                                  const EnvironmentVariables& environment, const StepLimit& limit);

// Output forwarded and not yet reported drawn, from which the session reads no more from the
// server until the page has drawn some of it.
inline constexpr uint64_t kUndrawnOutputMost = 256 * 1024;

// Registers the session under `id` and starts its thread, which owns the connection and the
// channel from here. The thread removes its entry, then emits "ssh://closed" once, when the
// shell ends, the connection breaks or the session is closed.
// Answers the session's entry.
std::shared_ptr<SshSession> start_terminal(SshState& state, App& app, const std::string& id,
                    std::unique_ptr<SshConnection> connection, ssh_channel channel);

}  // namespace orvane
