#pragma once
#include "core/session_generation.h"
#include "core/session_map.h"
#include "sftp/sftp_client.h"

namespace orvane {

struct SftpSession;  // one SFTP session: its SSH connection and SFTP channel

struct SftpState {
  SessionGeneration generation;
  SessionMap<SftpSession> sessions;
  // How long a request waits for the server's reply; tests shorten it.
  std::chrono::milliseconds request_timeout = SftpClient::kRequestTimeout;
};

}  // namespace orvane
