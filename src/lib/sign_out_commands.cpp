#include "lib/sign_out_commands.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "db/db_commands.h"
#include "lib/command_adapters.h"
#include "redisdb/redis_commands.h"
#include "sftp/sftp_commands.h"
#include "ssh/ssh_commands.h"
#include "upload/upload_commands.h"
#include "voice/voice_commands.h"

namespace orvane {

Task<Json> app_end_sessions(Call, CommandContext& context) {
  using namespace boost::asio::experimental::awaitable_operators;
  ManagedStates& states = context.states;
  // Every session of every kind is taken (and its generation moved on) before anything closes:
  // each call below takes its sessions when it is made and hands back the task that closes them.
  // A session opened from here on belongs to whoever signs in next, and no close reaches it.
  redis_end_sessions(states.redis);
  ssh_end_sessions(states.ssh);
  Task<void> db = db_end_sessions(feature_context(context, &ManagedStates::db));
  Task<void> sftp = sftp_end_sessions(feature_context(context, &ManagedStates::sftp));
  Task<void> voice = voice_end_sessions(feature_context(context, &ManagedStates::voice));
  Task<void> uploads = upload_end_all(feature_context(context, &ManagedStates::upload));
  // Side by side: no kind waits for a slower one.
  co_await (std::move(db) && std::move(sftp) && std::move(voice) && std::move(uploads));
  co_return nullptr;
}

}  // namespace orvane
