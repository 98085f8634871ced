#pragma once
// The threads of one database session, one per connection its pool may open. Its statements block
// on the network here, never on the runtime's shared blocking pool, so a busy or stuck session
// cannot hold up file transfers, SSH or other sessions. Work starts in arrival order; work that is
// still waiting for a thread when its deadline passes is answered with the pool's time-out and
// never runs.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/command_error.h"
#include "core/runtime.h"
#include "db/connection.h"

namespace orvane::db {

class SessionThreads {
 public:
  explicit SessionThreads(size_t count);
  // Lets running work finish; safe to run on one of its own threads (the last handle to a session
  // may be dropped by the statement that used it).
  ~SessionThreads();
  SessionThreads(const SessionThreads&) = delete;
  SessionThreads& operator=(const SessionThreads&) = delete;

  void post(std::function<void()> job);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    size_t idle = 0;
    bool stopping = false;
  };
  static void serve(std::shared_ptr<Queue> queue);

  const size_t count_;
  std::shared_ptr<Queue> queue_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

// Runs `fn` on `threads` and resumes the calling task on the runtime with its result or
// exception. When `start_within` is given and no thread took the work by then, the task fails with
// kPoolTimedOut. The session's threads reach the runtime only through its mailbox: a statement may
// end after the runtime has gone (the program quit while it ran).
template <class Fn>
auto run_on(Runtime& runtime, SessionThreads& threads, std::optional<Clock::duration> start_within,
            Fn fn) -> Task<std::invoke_result_t<Fn&>> {
  using R = std::invoke_result_t<Fn&>;
  using Result = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto initiate = [&runtime, &threads, start_within, fn = std::move(fn)](auto handler) mutable {
    using Handler = decltype(handler);
    // Whoever moves `phase` out of `waiting` answers: the thread that starts the work, or the
    // timer. The gate holds nothing of the runtime's but the mailbox, so it may outlive it.
    enum Phase : int { waiting, started, timed_out };
    struct Gate {
      std::atomic<int> phase{waiting};
      std::optional<Handler> handler;
      std::shared_ptr<Runtime::Mailbox> mailbox;
      std::weak_ptr<boost::asio::steady_timer> timer;
    };
    auto gate = std::make_shared<Gate>();
    gate->handler.emplace(std::move(handler));
    gate->mailbox = runtime.mailbox();
    auto answer = [gate](std::exception_ptr error, std::optional<Result> result) {
      gate->mailbox->post([handler = std::move(*gate->handler), error,
                           result = std::move(result)]() mutable {
        handler(error, std::move(result));
      });
      gate->handler.reset();
    };
    if (start_within) {
      auto timer = std::make_shared<boost::asio::steady_timer>(runtime.io(), *start_within);
      gate->timer = timer;
      timer->async_wait([timer, gate, answer](const boost::system::error_code& ec) {
        int expected = waiting;
        if (!ec && gate->phase.compare_exchange_strong(expected, timed_out))
          answer(std::make_exception_ptr(CommandError(kPoolTimedOut)), std::nullopt);
      });
    }
    threads.post([gate, answer, timed = start_within.has_value(), fn = std::move(fn)]() mutable {
      int expected = waiting;
      if (!gate->phase.compare_exchange_strong(expected, started)) return;
      // The timer is touched on the runtime's threads only, never after the runtime has gone.
      if (timed)
        gate->mailbox->post([timer = gate->timer] {
          if (auto alive = timer.lock()) alive->cancel();
        });
      std::exception_ptr error;
      std::optional<Result> result;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          result.emplace(true);
        } else {
          result.emplace(fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
      answer(error, std::move(result));
    });
  };
  std::optional<Result> result = co_await boost::asio::async_initiate<
      decltype(boost::asio::use_awaitable), void(std::exception_ptr, std::optional<Result>)>(
      std::move(initiate), boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace orvane::db
