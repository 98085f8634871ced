#include "db/pool.h"

#include <algorithm>
#include <vector>

#include "core/command_error.h"

namespace orvane::db {

Lease::Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
             Clock::time_point created)
    : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    reset();
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
    created_ = other.created_;
  }
  return *this;
}

Lease::~Lease() { reset(); }

void Lease::reset() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_), created_);
  connection_.reset();
  pool_.reset();
}

std::shared_ptr<Pool> Pool::create(Connector connector, PoolSettings settings) {
  return std::shared_ptr<Pool>(new Pool(std::move(connector), std::move(settings)));
}

Pool::~Pool() = default;

bool Pool::expired(const Idle& idle, Clock::time_point now) const {
  return now - idle.created >= settings_.max_lifetime ||
         now - idle.returned >= settings_.idle_timeout;
}

size_t Pool::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

size_t Pool::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void Pool::open_first() {
  const auto deadline = Clock::now() + settings_.acquire_timeout;
  {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  std::unique_ptr<Connection> connection;
  try {
    connection = connector_(deadline);
  } catch (...) {
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
    throw;
  }
  give_back(std::move(connection), settings_.now());
}

Lease Pool::acquire() {
  const auto deadline = Clock::now() + settings_.acquire_timeout;
  std::unique_lock lock(mutex_);
  if (closed_) throw CommandError(kPoolClosed);
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  auto leave_queue = [&] {
    queue_.erase(std::remove(queue_.begin(), queue_.end(), ticket), queue_.end());
    changed_.notify_all();
  };
  for (;;) {
    if (closed_) {
      leave_queue();
      throw CommandError(kPoolClosed);
    }
    if (queue_.front() == ticket) {
      // Reuse the most recently returned idle connection that is still within its limits and
      // answers a ping; close the others on the way.
      while (!idle_.empty()) {
        Idle idle = std::move(idle_.back());
        idle_.pop_back();
        const bool too_old = expired(idle, settings_.now());
        lock.unlock();
        if (!too_old && idle.connection->ping()) {
          lock.lock();
          leave_queue();
          return lend(std::move(idle.connection), idle.created);
        }
        idle.connection.reset();
        lock.lock();
        --open_;
      }
      if (open_ < settings_.max_size) {
        ++open_;
        leave_queue();
        lock.unlock();
        std::unique_ptr<Connection> connection;
        try {
          connection = connector_(deadline);
        } catch (...) {
          lock.lock();
          --open_;
          changed_.notify_all();
          throw;
        }
        lock.lock();
        if (!closed_) return lend(std::move(connection), settings_.now());
        // Closed while it was being opened: it is closed again rather than given a statement.
        --open_;
        changed_.notify_all();
        lock.unlock();
        connection.reset();
        throw CommandError(kPoolClosed);
      }
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
        Clock::now() >= deadline) {
      leave_queue();
      throw CommandError(kPoolTimedOut);
    }
  }
}

Lease Pool::lend(std::unique_ptr<Connection> connection, Clock::time_point created) {
  lent_.emplace(connection.get(), connection->canceller());
  return Lease(shared_from_this(), std::move(connection), created);
}

void Pool::give_back(std::unique_ptr<Connection> connection, Clock::time_point created) {
  const auto now = settings_.now();
  std::unique_lock lock(mutex_);
  lent_.erase(connection.get());
  if (closed_ || connection->broken() || now - created >= settings_.max_lifetime) {
    --open_;
    changed_.notify_all();
    lock.unlock();
    connection.reset();  // closed outside the lock: a goodbye may touch the network
    return;
  }
  idle_.push_back(Idle{std::move(connection), created, now});
  changed_.notify_all();
}

void Pool::refuse_acquires() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void Pool::close_idle(std::unique_lock<std::mutex>& lock) {
  std::list<Idle> idle;
  closed_ = true;
  idle.swap(idle_);
  open_ -= idle.size();
  changed_.notify_all();
  lock.unlock();
  idle.clear();  // closed outside the lock: a goodbye may touch the network
  lock.lock();
}

void Pool::close() {
  std::unique_lock lock(mutex_);
  close_idle(lock);
  changed_.wait(lock, [&] { return open_ == 0; });
}

void Pool::close_stopping_statements(const std::function<bool()>& give_up) {
  // A statement may start just after a cancel reached its connection, which the server then
  // ignores; so the cancel is sent again while any connection is still out.
  constexpr auto kCancelAgain = std::chrono::milliseconds(200);
  std::unique_lock lock(mutex_);
  close_idle(lock);
  while (open_ > 0 && !give_up()) {
    std::vector<std::shared_ptr<StatementCanceller>> cancellers;
    for (const auto& [connection, canceller] : lent_) cancellers.push_back(canceller);
    lock.unlock();
    for (const auto& canceller : cancellers) canceller->cancel();
    lock.lock();
    changed_.wait_for(lock, kCancelAgain, [&] { return open_ == 0; });
  }
}

}  // namespace orvane::db
