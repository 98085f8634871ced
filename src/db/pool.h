#pragma once
// The connection pool of one database session: at most `max_size` connections, handed out to
// waiting callers in arrival order, idle ones tested before reuse and closed after the idle and
// age limits. All calls block and run on the blocking pool.
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "db/connection.h"

namespace orvane::db {

struct PoolSettings {
  size_t max_size = 3;
  Clock::duration acquire_timeout = std::chrono::seconds(30);
  // How long an idle connection's ping before reuse may take (within the acquire deadline): one
  // that does not answer by then (its path died in silence) is dropped and another one opened.
  Clock::duration ping_timeout = std::chrono::seconds(5);
  Clock::duration idle_timeout = std::chrono::seconds(600);
  Clock::duration max_lifetime = std::chrono::seconds(1800);
  // The clock that the idle and age limits are measured with (tests move it forward).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class Pool;

// A connection taken from the pool; it goes back (or is closed) when the lease ends.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
        Clock::time_point created);
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  Connection* operator->() const { return connection_.get(); }
  Connection& operator*() const { return *connection_; }
  explicit operator bool() const { return connection_ != nullptr; }
  void reset();

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> connection_;
  Clock::time_point created_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static constexpr Clock::duration kCloseWait = std::chrono::seconds(2);

  using Connector = std::function<std::unique_ptr<Connection>(Clock::time_point deadline)>;

  static std::shared_ptr<Pool> create(Connector connector, PoolSettings settings);
  ~Pool();

  // Opens the first connection and keeps it idle. Throws the driver's text, or kPoolTimedOut.
  void open_first();
  // A connection for one statement, within the acquire deadline. Throws kPoolTimedOut or
  // kPoolClosed.
  Lease acquire();
  // Makes later and waiting acquires fail with kPoolClosed; does not block.
  void refuse_acquires();
  // Refuses further acquires, closes idle connections and waits until those in use come back, for
  // kCloseWait at most and no longer than `give_up` lets it: a connection still out then (a long
  // statement, a dead path) closes when it comes back.
  void close(const std::function<bool()>& give_up);
  // As close, but stops the statements of the connections in use instead of waiting for them to
  // end: the server is asked to stop them, and a statement still running after about a second
  // and a half has its socket closed under it. Returns within about two seconds whatever the
  // server and the path do, and at once when `give_up` says so (the program is quitting);
  // connections still out then close when they come back.
  void close_stopping_statements(const std::function<bool()>& give_up);

  size_t size() const;
  // Callers waiting for a connection right now.
  size_t waiting() const;

 private:
  friend class Lease;
  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point created;
    Clock::time_point returned;
  };

  Pool(Connector connector, PoolSettings settings)
      : connector_(std::move(connector)), settings_(std::move(settings)) {}
  void give_back(std::unique_ptr<Connection> connection, Clock::time_point created);
  bool expired(const Idle& idle, Clock::time_point now) const;
  // Lends `connection` out; the caller holds mutex_.
  Lease lend(std::unique_ptr<Connection> connection, Clock::time_point created);
  // Refuses acquires and closes the idle connections; the caller holds `lock` on mutex_.
  void close_idle(std::unique_lock<std::mutex>& lock);

  Connector connector_;
  PoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Idle> idle_;
  size_t open_ = 0;  // idle, in use and being opened
  // What stops the statement of each connection in use.
  std::unordered_map<const Connection*, std::shared_ptr<StatementCanceller>> lent_;
  bool closed_ = false;
  // Waiting callers in arrival order; the front one is served first.
  std::deque<uint64_t> queue_;
  uint64_t next_ticket_ = 0;
};

}  // namespace orvane::db
