#pragma once
// The one road to an SSH server: our own TCP connect, the key exchange, the host-key check
// against known_hosts.json and one authentication method. Blocking: callers run it on the
// runtime's blocking pool.
#include <libssh/libssh.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ssh/session_loop.h"

namespace orvane {

// An authenticated connection. Dropping it closes the connection. libssh sessions are not
// thread-safe: whoever uses it from several threads serialises the calls.
//
// The session owns its socket: libssh closes it when the connection fails, or else when the
// session is disconnected or freed. Nothing else ever closes that number.
class SshConnection {
 public:
  explicit SshConnection(ssh_session session);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  ssh_session get() const { return session_; }

 private:
  ssh_session session_;
};

struct ConnectRequest {
  std::string host;  // as the user typed it
  unsigned port = 22;
  std::string username;
  std::optional<std::string> password;     // the passphrase when a key is given
  std::optional<std::string> private_key;  // the whole key text
  // How long each step of opening may wait for the server (the TCP connect to one address, the
  // version and key exchange, the authentication, each channel request), so an unreachable or
  // silent host does not leave the caller waiting for ever.
  std::chrono::milliseconds timeout{20000};
  // Asked while any step waits: once it says so (the program is quitting), the opening gives up
  // with kSessionEndedText. May be empty.
  std::function<bool()> quitting{};
};

// The limit of one step of opening a connection for `request`, from now on.
StepLimit step_limit(const ConnectRequest& request);

// `data_dir` empty means the data directory could not be determined. Failures throw
// CommandError with the texts the page shows. The connection comes back in libssh's
// non-blocking mode: whatever is done on it next waits through run_step or a session thread of
// its own, never inside libssh.
std::unique_ptr<SshConnection> connect_handle(const std::filesystem::path& data_dir,
                                              const ConnectRequest& request);

// The libssh error of a session, or a fallback when it has none.
std::string ssh_error_text(ssh_session session);
// What failed a step that run_step answered `rc` for: the time-out, or libssh's error.
std::string step_error_text(ssh_session session, int rc);

}  // namespace orvane
