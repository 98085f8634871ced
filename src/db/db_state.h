#pragma once
#include "core/session_generation.h"
#include "core/session_map.h"
#include "db/pool.h"

namespace orvane {

struct DbSession;  // one database session: its connection pool (db/db_session.h)

struct DbState {
  SessionGeneration generation;
  SessionMap<DbSession> sessions;
  // Limits of every session's pool; tests shorten the deadline and move the clock.
  db::PoolSettings pool_settings;
};

}  // namespace orvane
