/*
 * Implements the session's wake-ups and channels. A Waker is a steady_timer whose cancellation
 * means woken. RoomWatch and Outgoing keep their state in a mutex-guarded Core shared by both
 * ends, where a waiting end registers a Waker that senders wake after each change. Both count live
 * senders so a receiver learns when nothing more can come, and TaskHandle spawns a coroutine that
 * abort cancels.
 */
#include "voice/channels.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::voice {

namespace asio = boost::asio;

void Waker::wake() {
  // Cancelling the timer ends a pending wait as aborted. Being posted, the cancel runs only after
  // the waiter's current turn on the strand, when it is already waiting; a cancel with no wait
  // pending is lost.
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

// expires_at also cancels any wait already pending. Expiry gives false; a wake and an abort both
// arrive as operation_aborted and are told apart by the coroutine's cancellation state.
Task<bool> Waker::wait_until(Clock::time_point deadline) {
  timer_.expires_at(deadline);
  boost::system::error_code ec;
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_return false;
  if (co_await aborted()) throw boost::system::system_error(ec);
  co_return true;
}

Task<bool> aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

void RoomWatch::Core::wake_all() {
  for (auto& waiter : waiters) waiter->wake();
}

RoomWatch::Sender::Sender(std::shared_ptr<Core> core) : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

RoomWatch::Sender::~Sender() {
  std::lock_guard lock(core_->mutex);
  // The last sender's end wakes every waiter, so wait_for_room finds no senders left and answers
  // false.
  if (--core_->senders == 0) core_->wake_all();
}

bool RoomWatch::Sender::report(RoomInfo room) const {
  std::lock_guard lock(core_->mutex);
  if (core_->left) return false;
  core_->value = std::move(room);
  ++core_->version;
  core_->wake_all();
  return true;
}

void RoomWatch::Sender::leave() const {
  std::lock_guard lock(core_->mutex);
  core_->left = true;
  // The version still moves so a waiter sees the change, finds no room and keeps waiting.
  core_->value.reset();
  ++core_->version;
  core_->wake_all();
}

void RoomWatch::Sender::expect_join() const {
  std::lock_guard lock(core_->mutex);
  core_->left = false;
}

std::optional<RoomInfo> RoomWatch::Receiver::current() const {
  std::lock_guard lock(core_->mutex);
  return core_->value;
}

void RoomWatch::Receiver::mark_seen() {
  std::lock_guard lock(core_->mutex);
  seen_ = core_->version;
}

Task<bool> RoomWatch::Receiver::wait_for_room(Strand strand, Clock::time_point deadline) {
  auto waker = std::make_shared<Waker>(strand);
  auto unregister = [&] {
    std::lock_guard lock(core_->mutex);
    std::erase(core_->waiters, waker);
  };
  {
    std::lock_guard lock(core_->mutex);
    core_->waiters.push_back(waker);
  }
  bool result = false;
  try {
    for (;;) {
      {
        std::lock_guard lock(core_->mutex);
        if (core_->version != seen_) {
          seen_ = core_->version;
          if (core_->value) {
            result = true;
            break;
          }
          continue;
        }
        if (core_->senders == 0) break;
      }
      if (Clock::now() >= deadline) break;
      co_await waker->wait_until(deadline);
    }
  } catch (...) {
    unregister();
    throw;
  }
  unregister();
  co_return result;
}

std::pair<RoomWatch::Sender, RoomWatch::Receiver> RoomWatch::create() {
  auto core = std::make_shared<Core>();
  return {Sender(core), Receiver(core)};
}

Outgoing::Sender::Sender(std::shared_ptr<Core> core) : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

Outgoing::Sender::~Sender() {
  std::shared_ptr<Waker> waker;
  {
    std::lock_guard lock(core_->mutex);
    // Only the last sender wakes the receiver, which then ends the queue once it is empty.
    if (--core_->senders == 0) waker = core_->waker;
  }
  if (waker) waker->wake();
}

void Outgoing::Sender::push(Bytes datagram) const {
  std::shared_ptr<Waker> waker;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->receiver_gone) return;
    core_->items.push_back(std::move(datagram));
    waker = core_->waker;
  }
  if (waker) waker->wake();
}

Outgoing::Receiver::~Receiver() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->receiver_gone = true;
  core_->items.clear();
  core_->waker.reset();
}

Task<std::optional<Bytes>> Outgoing::Receiver::next(Strand strand) {
  std::shared_ptr<Waker> waker;
  for (;;) {
    {
      std::lock_guard lock(core_->mutex);
      // Items still queued are handed out even after every sender is gone; the waker is made on
      // the first wait and reused.
      if (!core_->items.empty()) {
        Bytes item = std::move(core_->items.front());
        core_->items.pop_front();
        co_return item;
      }
      if (core_->senders == 0) co_return std::nullopt;
      if (!core_->waker) core_->waker = std::make_shared<Waker>(strand);
      waker = core_->waker;
    }
    co_await waker->wait_until(Clock::time_point::max());
  }
}

std::optional<Bytes> Outgoing::Receiver::try_pop() {
  std::lock_guard lock(core_->mutex);
  if (core_->items.empty()) return std::nullopt;
  Bytes item = std::move(core_->items.front());
  core_->items.pop_front();
  return item;
}

std::pair<Outgoing::Sender, Outgoing::Receiver> Outgoing::create() {
  auto core = std::make_shared<Core>();
  return {Sender(core), Receiver(core)};
}

TaskHandle::TaskHandle(Strand strand, Task<void> task)
    : strand_(strand), signal_(std::make_shared<asio::cancellation_signal>()) {
  // The completion handler keeps the signal alive until the task ends and drops its exception.
  asio::co_spawn(strand_, std::move(task),
                 asio::bind_cancellation_slot(signal_->slot(),
                                              [keep = signal_](std::exception_ptr) {}));
}

void TaskHandle::abort() const {
  // Emitted on the task's strand, so abort can be called from any other thread.
  asio::post(strand_, [signal = signal_] { signal->emit(asio::cancellation_type::terminal); });
}

}  // namespace orvane::voice
