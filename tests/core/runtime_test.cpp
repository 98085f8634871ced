#include "core/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <future>
#include <stdexcept>

namespace orvane {
namespace {

TEST(Runtime, OffloadRunsOnTheBlockingPoolAndResumesWithTheResult) {
  Runtime runtime(2, 2);
  std::promise<std::pair<int, bool>> done;
  runtime.spawn([&]() -> Task<void> {
    const auto task_thread = std::this_thread::get_id();
    const auto [value, pool_thread] = co_await runtime.offload(
        [] { return std::make_pair(42, std::this_thread::get_id()); });
    done.set_value({value, pool_thread != task_thread});
  }());
  const auto [value, elsewhere] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(elsewhere);
}

TEST(Runtime, OffloadPassesExceptionsToTheAwaitingTask) {
  Runtime runtime(1, 1);
  std::promise<std::string> done;
  runtime.spawn([&]() -> Task<void> {
    try {
      co_await runtime.offload([] { throw std::runtime_error("disk full"); });
      done.set_value("no error");
    } catch (const std::exception& e) {
      done.set_value(e.what());
    }
  }());
  EXPECT_EQ(done.get_future().get(), "disk full");
}

TEST(Runtime, StopEndsWhilePendingTasksWait) {
  Runtime runtime(2, 1);
  std::promise<void> started;
  runtime.spawn([&]() -> Task<void> {
    started.set_value();
    boost::asio::steady_timer timer(runtime.io(), std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }());
  started.get_future().wait();
  runtime.stop();  // must return although the task never finishes
  SUCCEED();
}

}  // namespace
}  // namespace orvane
