#include "lib/sign_out_commands.h"

#include <boost/asio/append.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <mutex>
#include <vector>

#include "db/db_commands.h"
#include "lib/command_adapters.h"
#include "redisdb/redis_commands.h"
#include "sftp/sftp_commands.h"
#include "ssh/ssh_commands.h"
#include "upload/upload_commands.h"
#include "voice/voice_commands.h"

namespace orvane {

namespace {

namespace asio = boost::asio;

// Runs `tasks` side by side and resumes once every one has ended, with the first failure if any
// failed. (Asio's awaitable operators race with themselves on an executor that several threads
// run, as the runtime's does.)
Task<void> all_ended(std::vector<Task<void>> tasks) {
  const auto executor = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      [&tasks, executor](auto handler) {
        struct Join {
          Join(size_t count, decltype(handler) h) : left(count), handler(std::move(h)) {}
          std::atomic<size_t> left;
          std::mutex mutex;
          std::exception_ptr first;  // guarded by mutex
          decltype(handler) handler;
        };
        // One share for each task and one for this launch, so an empty list ends too.
        auto join = std::make_shared<Join>(tasks.size() + 1, std::move(handler));
        auto ended = [join, executor](std::exception_ptr error) {
          std::lock_guard lock(join->mutex);
          if (error && !join->first) join->first = error;
          if (--join->left == 0) asio::post(executor, asio::append(std::move(join->handler), join->first));
        };
        for (Task<void>& task : tasks) asio::co_spawn(executor, std::move(task), ended);
        ended(nullptr);
      },
      asio::use_awaitable);
}

}  // namespace

Task<Json> app_end_sessions(Call, CommandContext& context) {
  ManagedStates& states = context.states;
  // Every session of every kind is taken (and its generation moved on) before anything closes:
  // each call below takes its sessions when it is made and hands back the task that closes them.
  // A session opened from here on belongs to whoever signs in next, and no close reaches it.
  redis_end_sessions(states.redis);
  ssh_end_sessions(states.ssh);
  std::vector<Task<void>> closing;
  closing.push_back(db_end_sessions(feature_context(context, &ManagedStates::db)));
  closing.push_back(sftp_end_sessions(feature_context(context, &ManagedStates::sftp)));
  closing.push_back(voice_end_sessions(feature_context(context, &ManagedStates::voice)));
  closing.push_back(upload_end_all(feature_context(context, &ManagedStates::upload)));
  // Side by side: no kind waits for a slower one.
  co_await all_ended(std::move(closing));
  co_return nullptr;
}

}  // namespace orvane
