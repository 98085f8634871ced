#pragma once
// The async runtime: an io_context served by a few worker threads for asynchronous commands,
// timers and sockets, and a separate pool for libraries that block (database drivers, libssh,
// libcurl easy, file I/O), so blocking work never starves the event-driven tasks.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace orvane {

template <class T>
using Task = boost::asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(unsigned workers = default_workers(), unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Starts a detached task on the worker threads. An exception escaping the task is dropped:
  // commands catch their own failures and answer them.
  template <class Awaitable>
  void spawn(Awaitable task) {
    boost::asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
  }

  // Runs `fn` on the blocking pool and resumes the awaiting task with its result (or exception).
  //
  // Not a coroutine itself: GCC 12 destroys a coroutine's by-value parameter twice when it is
  // initialised from a temporary (a lambda written inside `co_await offload(...)`), so the
  // function is moved to the heap here and the coroutine below only ever receives a pointer.
  template <class Fn>
  auto offload(Fn&& fn) -> Task<std::invoke_result_t<std::decay_t<Fn>&>> {
    auto shared = std::make_shared<std::decay_t<Fn>>(std::forward<Fn>(fn));
    return offload_shared(std::move(shared),
                          [this](auto job) { boost::asio::post(blocking_, std::move(job)); });
  }

  // As offload, but on a thread of its own: for blocking work whose length a peer decides (a
  // transfer a slow server holds open), which must never keep a thread of the shared pool from
  // the short work the rest of the program waits for. The work polls stopping() and gives up
  // once it is set.
  template <class Fn>
  auto offload_lasting(Fn&& fn) -> Task<std::invoke_result_t<std::decay_t<Fn>&>> {
    auto shared = std::make_shared<std::decay_t<Fn>>(std::forward<Fn>(fn));
    return offload_shared(std::move(shared), [this](auto job) {
      start_lasting([job = std::make_shared<decltype(job)>(std::move(job))] { (*job)(); });
    });
  }

  // The way back onto the worker threads for threads the runtime neither owns nor joins (the
  // threads of a database session, which a statement may hold past quitting). Until the runtime
  // is destroyed it posts to the worker threads; afterwards what it is given is set aside, never
  // run and never destroyed, since ending a task unwinds it through the runtime that is gone.
  class Mailbox {
   public:
    explicit Mailbox(boost::asio::io_context& io) : io_(&io) {}
    template <class Fn>
    void post(Fn fn) {
      std::lock_guard lock(mutex_);
      if (io_ != nullptr) boost::asio::post(*io_, std::move(fn));
      else set_aside(std::make_shared<Fn>(std::move(fn)));
    }
    void close() {
      std::lock_guard lock(mutex_);
      io_ = nullptr;
    }

   private:
    static void set_aside(std::shared_ptr<void> work);
    std::mutex mutex_;
    boost::asio::io_context* io_;  // guarded by mutex_; null once the runtime is gone
  };
  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

  // Stops accepting work, abandons pending tasks and joins every thread. Idempotent.
  void stop();
  // True from the moment stop() begins. Long blocking work (a download on the blocking pool)
  // polls it and gives up, so that stopping never waits for it to finish.
  bool stopping() const { return stopping_.load(); }

 private:
  // Runs `fn` through `launch` (which starts the job it is given on some thread) and resumes
  // the awaiting task on the worker threads with its result.
  template <class Fn, class Launch>
  auto offload_shared(std::shared_ptr<Fn> fn, Launch launch) -> Task<std::invoke_result_t<Fn&>> {
    using R = std::invoke_result_t<Fn&>;
    using Result = std::conditional_t<std::is_void_v<R>, bool, R>;
    auto initiate = [this, fn, launch](auto handler) mutable {
      auto work = boost::asio::make_work_guard(io_);
      launch([fn = std::move(fn), handler = std::move(handler),
              work = std::move(work)]() mutable {
        std::exception_ptr error;
        std::optional<Result> result;
        try {
          if constexpr (std::is_void_v<R>) {
            (*fn)();
            result.emplace(true);
          } else {
            result.emplace((*fn)());
          }
        } catch (...) {
          error = std::current_exception();
        }
        fn.reset();  // whatever the function owns is released before the task resumes
        auto executor = work.get_executor();
        boost::asio::post(executor, [handler = std::move(handler), error,
                                     result = std::move(result)]() mutable {
          handler(error, std::move(result));
        });
      });
    };
    std::optional<Result> result = co_await boost::asio::async_initiate<
        decltype(boost::asio::use_awaitable), void(std::exception_ptr, std::optional<Result>)>(
        std::move(initiate), boost::asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
  }

  static unsigned default_workers();
  // Starts `job` on a new thread, which stop() joins; nothing once stop() has begun.
  void start_lasting(std::function<void()> job);

  struct LastingThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  boost::asio::io_context io_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>(io_);
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_alive_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::mutex lasting_mutex_;
  std::vector<LastingThread> lasting_;  // guarded by lasting_mutex_
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace orvane
