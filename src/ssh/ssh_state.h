#pragma once
#include "core/session_map.h"

namespace orvane {

struct SshSession;  // one terminal session: the command queue of the task that owns the connection

struct SshState {
  SessionMap<SshSession> sessions;
};

}  // namespace orvane
