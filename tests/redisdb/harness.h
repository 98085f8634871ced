#pragma once
// The Redis commands as the dispatcher serves them, with helpers that make one page call and
// wait for its answer, and the test servers' addresses from the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"

namespace orvane::testing {

// The value of a variable that scripts/test-servers sets; a missing one fails the test.
inline std::string server_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " not set: start scripts/test-servers (redis, redis-cluster)";
    return {};
  }
  return value;
}

// A prefix that keeps one test's keys apart from those of tests running beside it.
inline std::string unique_prefix(const std::string& name) {
  static std::random_device device;
  return "orvane-test:" + name + ":" + std::to_string(::getpid()) + ":" +
         std::to_string(device() % 1000000) + ":";
}

class RedisHarness {
 public:
  RedisHarness() : runtime_(4, 2), dispatcher_(command_table(), CommandContext{app_, states_, runtime_}) {}

  Answer call(const std::string& name, Json args) {
    PendingCall pending(name, std::move(args));
    EXPECT_TRUE(dispatcher_.dispatch(pending.call())) << name;
    return pending.answer(std::chrono::seconds(30));
  }
  // The value of a call that must succeed.
  Json ok(const std::string& name, Json args) {
    Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  // The error text of a call that must fail.
  std::string error(const std::string& name, Json args) {
    Answer answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  Json command(const std::string& session, std::vector<std::string> args) {
    return ok("redis_command", Json{{"sessionId", session}, {"args", args}});
  }

  ManagedStates& states() { return states_; }
  Runtime& runtime() { return runtime_; }

 private:
  FakeApp app_;
  Runtime runtime_;
  ManagedStates states_;  // after the runtime: sessions close while their sockets' runtime runs
  Dispatcher dispatcher_;
};

inline Json single_node(const std::string& session, uint16_t port) {
  return Json{{"sessionId", session}, {"host", "127.0.0.1"}, {"port", port}};
}

}  // namespace orvane::testing
