#pragma once
#include "core/session_map.h"

namespace orvane {

struct RedisSession;  // one Redis session: its connection to a single node or a cluster

struct RedisState {
  SessionMap<RedisSession> sessions;
};

}  // namespace orvane
