#pragma once
#include "core/session_map.h"

namespace orvane {

struct DbSession;  // one database session: its connection pool

struct DbState {
  SessionMap<DbSession> sessions;
};

}  // namespace orvane
