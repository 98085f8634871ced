/*
 * Shuts a database session down. refuse_statements marks the session closed, wakes any waiter and
 * makes the pool refuse new acquires; then the pinned connection is dropped, and the pool either
 * waits for the running statements or stops them.
 */
#include "db/db_session.h"

namespace orvane {

void refuse_statements(DbSession& session) {
  {
    std::lock_guard lock(session.mutex);
    session.closed = true;
    session.changed.notify_all();
  }
  session.pool->refuse_acquires();
}

namespace {

void release_pinned(DbSession& session) {
  refuse_statements(session);
  db::Lease pinned;
  {
    std::lock_guard lock(session.mutex);
    // Only the move happens under the lock, so the connection closes without holding the session
    // mutex.
    pinned = std::move(session.pinned);
  }
  pinned.reset();  // its open transaction ends with the connection (the server rolls it back)
}

}  // namespace

void close_session(DbSession& session, const std::function<bool()>& give_up) {
  release_pinned(session);
  session.pool->close(give_up);
}

void end_session(DbSession& session, const std::function<bool()>& give_up) {
  release_pinned(session);
  session.pool->close_stopping_statements(give_up);
}

}  // namespace orvane
