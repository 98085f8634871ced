#pragma once
// One live SFTP session: its SSH connection and the client on that connection's channel. Commands
// in flight hold the client (and through its channel the connection) for as long as they run.
#include <atomic>
#include <memory>

#include "sftp/sftp_client.h"
#include "sftp/sftp_state.h"
#include "ssh/connection.h"

namespace orvane {

struct SftpSession {
  std::shared_ptr<SshConnection> connection;
  std::shared_ptr<SftpClient> client;
  // Set when the user's sign-out ends the session: its running transfers stop. A session the
  // user closes lets them finish.
  std::atomic<bool> ended{false};
};

// Opens the "sftp" subsystem on a new channel of `connection` and starts the session. Blocking;
// throws CommandError with the page's texts.
std::shared_ptr<SftpClient> start_sftp(const std::shared_ptr<SshConnection>& connection);

}  // namespace orvane
