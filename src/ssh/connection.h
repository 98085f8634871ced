#pragma once
// The one road to an SSH server: our own TCP connect, the key exchange, the host-key check
// against known_hosts.json and one authentication method. Blocking: callers run it on the
// runtime's blocking pool.
#include <libssh/libssh.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
  // How long the TCP connect to one address and then the version and key exchange may take, so
  // an unreachable or silent host does not leave the caller waiting for ever.
  std::chrono::milliseconds timeout{20000};
};

// `data_dir` empty means the data directory could not be determined. Failures throw
// CommandError with the texts the page shows.
std::unique_ptr<SshConnection> connect_handle(const std::filesystem::path& data_dir,
                                              const ConnectRequest& request);

// The libssh error of a session, or a fallback when it has none.
std::string ssh_error_text(ssh_session session);

}  // namespace orvane
