#include "lib/sign_out_commands.h"

#include "db/db_commands.h"
#include "lib/command_adapters.h"
#include "redisdb/redis_commands.h"
#include "sftp/sftp_commands.h"
#include "ssh/ssh_commands.h"
#include "upload/upload_commands.h"
#include "voice/voice_commands.h"

namespace orvane {

Task<Json> app_end_sessions(Call, CommandContext& context) {
  ManagedStates& states = context.states;
  // The ones that close without waiting go first, so nothing of theirs outlives the slower closes.
  redis_end_sessions(states.redis);
  ssh_end_sessions(states.ssh);
  co_await db_end_sessions(feature_context(context, &ManagedStates::db));
  co_await sftp_end_sessions(feature_context(context, &ManagedStates::sftp));
  co_await voice_end_sessions(feature_context(context, &ManagedStates::voice));
  co_await upload_end_all(feature_context(context, &ManagedStates::upload));
  co_return nullptr;
}

}  // namespace orvane
