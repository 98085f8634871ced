#include "core/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <future>
#include <stdexcept>

namespace orvane {
namespace {

// Tasks are free coroutines taking what they use as parameters: a capturing lambda coroutine
// would read its captures through a closure that is gone once spawn() returns.

Task<void> offload_and_report(Runtime& runtime, std::promise<std::pair<int, bool>>& done) {
  const auto task_thread = std::this_thread::get_id();
  const auto [value, pool_thread] =
      co_await runtime.offload([] { return std::make_pair(42, std::this_thread::get_id()); });
  done.set_value({value, pool_thread != task_thread});
}

TEST(Runtime, OffloadRunsOnTheBlockingPoolAndResumesWithTheResult) {
  Runtime runtime(2, 2);
  std::promise<std::pair<int, bool>> done;
  runtime.spawn(offload_and_report(runtime, done));
  const auto [value, elsewhere] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(elsewhere);
}

Task<void> offload_throwing(Runtime& runtime, std::promise<std::string>& done) {
  try {
    co_await runtime.offload([] { throw std::runtime_error("disk full"); });
    done.set_value("no error");
  } catch (const std::exception& e) {
    done.set_value(e.what());
  }
}

TEST(Runtime, OffloadPassesExceptionsToTheAwaitingTask) {
  Runtime runtime(1, 1);
  std::promise<std::string> done;
  runtime.spawn(offload_throwing(runtime, done));
  EXPECT_EQ(done.get_future().get(), "disk full");
}

Task<void> offload_owning(Runtime& runtime, std::shared_ptr<int> owned, std::promise<long>& done) {
  // Written inside the co_await on purpose: the temporary is what used to be freed twice.
  co_await runtime.offload([copy = owned] { (void)*copy; });
  const int value = co_await runtime.offload([copy = owned] { return *copy; });
  done.set_value(value == 7 ? owned.use_count() : -1);
}

TEST(Runtime, OffloadDestroysAnOwningFunctionExactlyOnce) {
  Runtime runtime(1, 1);
  auto owned = std::make_shared<int>(7);
  std::promise<long> done;
  runtime.spawn(offload_owning(runtime, owned, done));
  EXPECT_EQ(done.get_future().get(), 2);  // `owned` here and the task's parameter
}

Task<void> wait_an_hour(Runtime& runtime, std::promise<void>& started) {
  started.set_value();
  boost::asio::steady_timer timer(runtime.io(), std::chrono::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(Runtime, StopEndsWhilePendingTasksWait) {
  Runtime runtime(2, 1);
  std::promise<void> started;
  runtime.spawn(wait_an_hour(runtime, started));
  started.get_future().wait();
  runtime.stop();  // must return although the task never finishes
  EXPECT_TRUE(runtime.stopping());
}

}  // namespace
}  // namespace orvane
