#pragma once
// One live SFTP session: its SSH connection and the client on that connection's channel. Commands
// in flight hold the client (and through its channel the connection) for as long as they run.
#include <functional>
#include <memory>

#include "sftp/sftp_client.h"
#include "sftp/sftp_state.h"
#include "ssh/connection.h"

namespace orvane {

struct SftpSession {
  std::shared_ptr<SshConnection> connection;
  // Ended (SftpClient::end) by the user's sign-out: its running commands stop. A session the
  // user closes lets them finish.
  std::shared_ptr<SftpClient> client;
};

// Opens the "sftp" subsystem on a new channel of `connection` within `limit` and starts the
// session, whose requests wait `request_timeout` for their replies and give up waiting on the
// server once `limit.stopped` says so. Blocking; throws CommandError with the page's texts.
std::shared_ptr<SftpClient> start_sftp(const std::shared_ptr<SshConnection>& connection,
                                       const StepLimit& limit,
                                       std::chrono::milliseconds request_timeout);

}  // namespace orvane
