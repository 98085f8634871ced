#pragma once
// The Redis commands of the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "redisdb/redis_state.h"
#include "redisdb/reply.h"

namespace orvane {

Task<Json> redis_connect(Call call, FeatureContext<RedisState> context);
Task<Json> redis_close(Call call, FeatureContext<RedisState> context);
// The sign-out: every session's connection closes at once, so commands under way on it fail,
// and one still opening closes once it is open.
void redis_end_sessions(RedisState& state);
Task<Json> redis_command(Call call, FeatureContext<RedisState> context);
Task<Json> redis_keys(Call call, FeatureContext<RedisState> context);
Task<Json> redis_types(Call call, FeatureContext<RedisState> context);
Task<Json> redis_get(Call call, FeatureContext<RedisState> context);
Task<Json> redis_set(Call call, FeatureContext<RedisState> context);
Task<Json> redis_expire(Call call, FeatureContext<RedisState> context);
Task<Json> redis_del(Call call, FeatureContext<RedisState> context);

namespace redis {

// A SCAN cursor: unsigned 64-bit decimal, one leading "+" allowed. Nothing when it is not one.
std::optional<uint64_t> read_cursor(const Reply& reply);
// A sorted-set score: a finite number, null for infinities and NaN, the text itself otherwise.
Json score_json(const std::string& text);

}  // namespace redis
}  // namespace orvane
