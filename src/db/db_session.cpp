#include "db/db_session.h"

namespace orvane {

void close_session(DbSession& session) {
  db::Lease pinned;
  {
    std::lock_guard lock(session.mutex);
    session.closed = true;
    pinned = std::move(session.pinned);
    session.changed.notify_all();
  }
  pinned.reset();  // its open transaction ends with the connection (the server rolls it back)
  session.pool->close();
}

}  // namespace orvane
