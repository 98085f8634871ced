#pragma once
// The small concurrency pieces a voice session is built from: a wake-up for a coroutine on the
// session's strand, the room watch, the outgoing datagram queue and abortable task handles.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime.h"
#include "voice/protocol.h"

namespace orvane::voice {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

// Wakes one coroutine that runs on `strand`. Wake-ups are posted to the strand, so a waiter that
// checks its condition and then waits, in one turn on the strand, never misses one.
class Waker : public std::enable_shared_from_this<Waker> {
 public:
  explicit Waker(Strand strand) : timer_(strand) {}
  void wake();
  // On the strand: true when woken (or spuriously), false when `deadline` passed. Throws when the
  // waiting task is aborted.
  Task<bool> wait_until(Clock::time_point deadline);

 private:
  boost::asio::steady_timer timer_;
};

// A single-value broadcast of the current room (none, or a RoomInfo) with a version number.
class RoomWatch {
 public:
  struct Core {
    std::mutex mutex;
    std::optional<RoomInfo> value;
    std::uint64_t version = 0;
    bool left = false;  // reports are ignored from a leave until the next join
    int senders = 0;
    std::vector<std::shared_ptr<Waker>> waiters;
    void wake_all();  // with `mutex` held
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<Core> core);
    Sender(const Sender& other) : Sender(other.core_) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // Writes a room the server reported, unless the session has left since its last join: the
    // server may have sent it before it saw the LEAVE. Answers whether it was written.
    bool report(RoomInfo room) const;
    // Writes none; reports are ignored until `expect_join`.
    void leave() const;
    // A JOIN is on its way: the server's reports count again.
    void expect_join() const;

   private:
    std::shared_ptr<Core> core_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::optional<RoomInfo> current() const;
    // Treats the value written so far as looked at.
    void mark_seen();
    // On `strand`: waits until a version this end has not looked at holds a room. False when the
    // deadline passes or every sender is gone first.
    Task<bool> wait_for_room(Strand strand, Clock::time_point deadline);

   private:
    std::shared_ptr<Core> core_;
    std::uint64_t seen_ = 0;
  };

  static std::pair<Sender, Receiver> create();
};

// The unbounded queue of finished datagrams from the capture side to the sender task. It ends
// once every sending end is gone and it has been drained.
class Outgoing {
 public:
  struct Core {
    std::mutex mutex;
    std::deque<Bytes> items;
    int senders = 0;
    bool receiver_gone = false;
    std::shared_ptr<Waker> waker;
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<Core> core);
    Sender(const Sender& other) : Sender(other.core_) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // Never blocks; a datagram for a queue whose receiver is gone is dropped.
    void push(Bytes datagram) const;

   private:
    std::shared_ptr<Core> core_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) = default;
    ~Receiver();
    // On `strand`: the next datagram, or none once the queue has ended.
    Task<std::optional<Bytes>> next(Strand strand);
    // The next datagram if one is waiting.
    std::optional<Bytes> try_pop();

   private:
    std::shared_ptr<Core> core_;
  };

  static std::pair<Sender, Receiver> create();
};

// A task of the session that can be aborted from any thread.
class TaskHandle {
 public:
  TaskHandle(Strand strand, Task<void> task);
  void abort() const;

 private:
  Strand strand_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
};

// True when the running task has been aborted (checked after an operation failed).
Task<bool> aborted();

}  // namespace orvane::voice
