#include "db/pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "core/command_error.h"

namespace orvane::db {
namespace {

// Severs connections whose wait on the network outlasts their bound: a ping on a path that died in
// silence then fails when the bound passes, not when the kernel gives up on the path (a quarter of
// an hour later). One thread watches every ping of the process; it sleeps until the nearest bound.
// A reply already waiting in the socket is given a moment to be read first: the program may have
// been paused (a debugger, Ctrl+Z) while it came.
class SeverWatcher {
 public:
  using Ticket = uint64_t;
  static constexpr Ticket kUnwatched = 0;

  // Never destroyed: a ping may still be under way on another thread while the program exits.
  static SeverWatcher& shared() {
    static auto* watcher = new SeverWatcher;
    return *watcher;
  }

  // Watches until `forget`; kUnwatched when no thread could be had (the wait is then bounded by the
  // kernel alone).
  Ticket watch(std::shared_ptr<StatementCanceller> canceller, Clock::duration bound) {
    std::lock_guard lock(mutex_);
    if (!start_locked()) return kUnwatched;
    const Ticket ticket = ++last_ticket_;
    const auto deadline = Clock::now() + bound;
    watches_.emplace(ticket, Watch{std::move(canceller), deadline, deadline + kMostReading});
    changed_.notify_all();
    return ticket;
  }

  // Ends a watch; true when its bound had passed and the connection was severed.
  bool forget(Ticket ticket) {
    if (ticket == kUnwatched) return false;
    std::lock_guard lock(mutex_);
    const auto found = watches_.find(ticket);
    if (found == watches_.end()) return false;
    const bool severed = found->second.severed;
    watches_.erase(found);
    return severed;
  }

 private:
  static constexpr auto kReadingSlice = std::chrono::milliseconds(50);
  static constexpr auto kMostReading = std::chrono::seconds(1);

  struct Watch {
    std::shared_ptr<StatementCanceller> canceller;
    Clock::time_point next_look;
    Clock::time_point reading_ends;
    bool severed = false;
  };

  SeverWatcher() = default;

  bool start_locked() {
    if (started_) return true;
    try {
      std::thread([this] { run(); }).detach();
      started_ = true;
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto nearest = Clock::time_point::max();
      const auto now = Clock::now();
      for (auto& [ticket, watch] : watches_) {
        if (watch.severed) continue;
        if (now >= watch.next_look) {
          // Severed under the lock, so a `forget` that comes after it learns of it.
          if (now < watch.reading_ends && watch.canceller->reply_waiting()) {
            watch.next_look = now + kReadingSlice;
          } else {
            watch.severed = true;
            watch.canceller->sever();
            continue;
          }
        }
        nearest = std::min(nearest, watch.next_look);
      }
      if (nearest == Clock::time_point::max()) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, nearest);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<Ticket, Watch> watches_;  // guarded by mutex_
  Ticket last_ticket_ = kUnwatched;            // guarded by mutex_
  bool started_ = false;                       // guarded by mutex_
};

// Whether the connection answers a ping within `bound`. One that does not is severed, so dropping
// it waits on nothing.
bool answers_ping(Connection& connection, Clock::duration bound) {
  auto& watcher = SeverWatcher::shared();
  const auto ticket =
      watcher.watch(connection.canceller(), std::max(bound, Clock::duration::zero()));
  const bool answered = connection.ping();
  return !watcher.forget(ticket) && answered;
}

}  // namespace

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
      // answers a ping; close the others on the way. While its ping waits on the network a
      // connection counts as lent, so that ending the pool stops a ping on a dead path as it
      // stops a statement.
      while (!idle_.empty()) {
        Idle idle = std::move(idle_.back());
        idle_.pop_back();
        const bool too_old = expired(idle, settings_.now());
        Connection* const pinged = idle.connection.get();
        if (!too_old) lent_.emplace(pinged, idle.connection->canceller());
        lock.unlock();
        const bool usable =
            !too_old && answers_ping(*idle.connection,
                                     std::min(settings_.ping_timeout, deadline - Clock::now()));
        lock.lock();
        if (usable && !closed_) {
          leave_queue();
          return lend(std::move(idle.connection), idle.created);
        }
        lent_.erase(pinged);
        lock.unlock();
        idle.connection.reset();
        lock.lock();
        --open_;
        changed_.notify_all();
      }
      if (closed_) continue;  // answered at the top of the loop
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
  lent_.try_emplace(connection.get(), connection->canceller());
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

void Pool::close(const std::function<bool()>& give_up) {
  constexpr auto kPoll = std::chrono::milliseconds(50);
  std::unique_lock lock(mutex_);
  close_idle(lock);
  const auto until = Clock::now() + kCloseWait;
  while (open_ > 0 && !give_up() && Clock::now() < until)
    changed_.wait_for(lock, kPoll, [&] { return open_ == 0; });
}

void Pool::close_stopping_statements(const std::function<bool()>& give_up) {
  // The server is asked to stop each statement, and asked again now and then: a statement may
  // begin just after a request reached its connection, which the server then ignores. A statement
  // still running after kSeverAfter (the server ignores the request, or the path no longer carries
  // it) has its socket closed under it and fails at once. Whatever still holds a connection after
  // kLetGoAfter is not waited for: it closes the connection when it gives it back.
  constexpr auto kPoll = std::chrono::milliseconds(50);
  constexpr auto kCancelAgain = std::chrono::milliseconds(500);
  constexpr auto kSeverAfter = std::chrono::milliseconds(1500);
  constexpr auto kLetGoAfter = std::chrono::milliseconds(2000);
  std::unique_lock lock(mutex_);
  close_idle(lock);
  const auto start = Clock::now();
  auto next_request = start;
  while (!lent_.empty() && !give_up()) {
    const auto now = Clock::now();
    if (now - start >= kLetGoAfter) break;
    const bool sever = now - start >= kSeverAfter;
    if (sever || now >= next_request) {
      std::vector<std::shared_ptr<StatementCanceller>> cancellers;
      for (const auto& [connection, canceller] : lent_) cancellers.push_back(canceller);
      lock.unlock();
      for (const auto& canceller : cancellers) {
        if (sever) canceller->sever();
        else canceller->cancel();
      }
      lock.lock();
      next_request = now + kCancelAgain;
    }
    changed_.wait_for(lock, kPoll, [&] { return lent_.empty(); });
  }
}

}  // namespace orvane::db
