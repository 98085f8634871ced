/*
 * Picks a connection for one statement and, once the statement ends, decides whether that
 * connection stays pinned. While another statement is using the pinned connection, a statement
 * waits for it, up to the session's wait; it then takes the pin, or a pooled lease if nothing is
 * pinned. Afterwards, settle pins a connection left inside a transaction. If another connection
 * already holds the pin, it rolls this one's transaction back instead.
 */
#pragma once
// The template part of db_session.h.
#include "core/command_error.h"

namespace orvane {

namespace db_detail {
// Text of the refusal when two statements began transactions on different connections at once.
inline constexpr const char* kSecondTransaction =
    "Oturumda zaten açık bir işlem var; bu ifadenin başlattığı işlem geri alındı";
}  // namespace db_detail

template <class Work>
auto with_connection(DbSession& session, Work work)
    -> decltype(work(std::declval<db::Connection&>())) {
  db::Lease lease;
  bool from_pin = false;
  {
    std::unique_lock lock(session.mutex);
    if (session.pinned || session.pinned_busy) {
      const auto deadline = db::Clock::now() + session.wait;
      // Waiting on pinned_busy makes statements run on the pinned connection one at a time, and
      // closed ends the wait early so closing is not held up.
      if (!session.changed.wait_until(lock, deadline, [&] {
            return session.closed || !session.pinned_busy;
          }))
        throw CommandError(db::kPoolTimedOut);
      if (session.closed) throw CommandError(db::kPoolClosed);
      if (session.pinned) {
        lease = std::move(session.pinned);
        session.pinned_busy = true;
        from_pin = true;
      }
    }
  }
  if (!lease) lease = session.pool->acquire();

  // After the statement: keep the connection pinned while its transaction is open.
  auto settle = [&](bool ok) {
    bool conflict = false;
    {
      std::lock_guard lock(session.mutex);
      // This is cleared before the check below, so the same lease can be pinned again.
      if (from_pin) session.pinned_busy = false;
      if (!session.closed && !lease->broken() && lease->in_transaction()) {
        if (!session.pinned && !session.pinned_busy) {
          session.pinned = std::move(lease);
        } else {
          conflict = true;
        }
      }
      session.changed.notify_all();
    }
    if (conflict) {
      try {
        lease->exec("ROLLBACK");
      } catch (...) {
      }
      lease.reset();
      // Only a statement that succeeded reports the conflict; a failing one rethrows its own error
      // instead.
      if (ok) throw CommandError(db_detail::kSecondTransaction);
    }
    lease.reset();
  };
  using Result = decltype(work(*lease));
  if constexpr (std::is_void_v<Result>) {
    try {
      work(*lease);
    } catch (...) {
      settle(false);
      throw;
    }
    settle(true);
  } else {
    std::optional<Result> result;
    try {
      result.emplace(work(*lease));
    } catch (...) {
      settle(false);
      throw;
    }
    settle(true);
    return std::move(*result);
  }
}

}  // namespace orvane
