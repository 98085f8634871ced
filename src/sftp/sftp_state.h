#pragma once
#include "core/session_generation.h"
#include "core/session_map.h"

namespace orvane {

struct SftpSession;  // one SFTP session: its SSH connection and SFTP channel

struct SftpState {
  SessionGeneration generation;
  SessionMap<SftpSession> sessions;
};

}  // namespace orvane
