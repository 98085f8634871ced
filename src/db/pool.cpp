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
          return Lease(shared_from_this(), std::move(idle.connection), idle.created);
        }
        idle.connection.reset();
        lock.lock();
        --open_;
      }
      if (open_ < settings_.max_size) {
        ++open_;
        leave_queue();
        lock.unlock();
        try {
          auto connection = connector_(deadline);
          return Lease(shared_from_this(), std::move(connection), settings_.now());
        } catch (...) {
          lock.lock();
          --open_;
          changed_.notify_all();
          throw;
        }
      }
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
        Clock::now() >= deadline) {
      leave_queue();
      throw CommandError(kPoolTimedOut);
    }
  }
}

void Pool::give_back(std::unique_ptr<Connection> connection, Clock::time_point created) {
  const auto now = settings_.now();
  std::unique_lock lock(mutex_);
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

void Pool::close() {
  std::list<Idle> idle;
  std::unique_lock lock(mutex_);
  closed_ = true;
  idle.swap(idle_);
  open_ -= idle.size();
  changed_.notify_all();
  lock.unlock();
  idle.clear();
  lock.lock();
  changed_.wait(lock, [&] { return open_ == 0; });
}

}  // namespace orvane::db
