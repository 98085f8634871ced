#pragma once
// One open database session: the engine, its pool, and the connection that a transaction the
// user began holds until it ends.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "db/db_state.h"
#include "db/pool.h"
#include "db/session_threads.h"

namespace orvane {

struct DbSession {
  DbSession(bool mysql, std::shared_ptr<db::Pool> pool, const db::PoolSettings& settings)
      : mysql(mysql), pool(std::move(pool)), wait(settings.acquire_timeout),
        threads(settings.max_size) {}

  const bool mysql;
  const std::shared_ptr<db::Pool> pool;
  const db::Clock::duration wait;  // how long a statement waits for its connection
  // Where the session's blocking work runs: one thread per connection the pool may open.
  db::SessionThreads threads;

  // A statement that leaves its connection inside a transaction (BEGIN typed on its own, or a
  // failed statement inside one) pins that connection: every later statement of the session runs
  // on it, one at a time, until the transaction ends. Otherwise the next statement could take
  // another pooled connection and the user's uncommitted work would be invisible to it, or lost.
  std::mutex mutex;
  std::condition_variable changed;
  db::Lease pinned;
  bool pinned_busy = false;
  bool closed = false;
};

// Runs `work` with a connection of the session: the pinned one when a transaction is open, else
// one from the pool. Blocking; call it on the blocking pool.
template <class Work>
auto with_connection(DbSession& session, Work work) -> decltype(work(std::declval<db::Connection&>()));

// Ends the session in two steps. `refuse_statements` marks it closed at once, so statements that
// have no connection yet fail with the closed-pool text; `close_session` (blocking) then releases
// a pinned connection, closes the idle ones and waits for those in use, bounded as Pool::close is.
void refuse_statements(DbSession& session);
void close_session(DbSession& session, const std::function<bool()>& give_up);
// As close_session, but stops the running statements rather than waiting for them (the user's
// sign-out); bounded as Pool::close_stopping_statements is.
void end_session(DbSession& session, const std::function<bool()>& give_up);

}  // namespace orvane

#include "db/db_session_impl.h"
