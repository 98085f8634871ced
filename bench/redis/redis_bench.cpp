// Times the redis_ commands on one server, calling the command bodies as the dispatcher does.
//
//   orvane_redis_bench PORT KEYS_CALLS TYPES_BATCH CALLS
//
// keys:    KEYS_CALLS calls of redis_keys with the pattern "*" (each stops after ~3000 names)
// types:   redis_types over every key of the server, TYPES_BATCH keys per call (the keys are
//          listed beforehand with SCAN, outside the timing)
// command: CALLS redis_command calls (SET) in flight at once on one session
// console: the same on the console's connection, then CALLS console calls one after another, as
//          the page sends them
// Prints one line per measurement: name, count of items, seconds, items per second.
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "redisdb/redis_commands.h"
#include "redisdb/redis_session.h"
#include "support/fake_app.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

struct Bench {
  testing::FakeApp app;
  Runtime runtime{4, 1};
  RedisState state;

  FeatureContext<RedisState> context() { return FeatureContext<RedisState>{app, runtime, state}; }

  template <class Body>
  std::future<Json> start(Body body, Json args) {
    Call call{.name = "bench", .args = std::move(args), .body = {}, .headers = {}, .responder = Responder([](Answer) {})};
    return boost::asio::co_spawn(runtime.io(), body(std::move(call), context()), boost::asio::use_future);
  }
  template <class Body>
  Json call(Body body, Json args) {
    return start(body, std::move(args)).get();
  }
};

void report(const char* name, size_t items, Clock::time_point began) {
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("%s items=%zu seconds=%.3f per_second=%.0f\n", name, items, seconds, items / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT KEYS_CALLS TYPES_BATCH CALLS\n", argv[0]);
    return 2;
  }
  const int port = std::stoi(argv[1]);
  const int keys_calls = std::stoi(argv[2]);
  const size_t batch = std::stoul(argv[3]);
  const int calls = std::stoi(argv[4]);
  Bench bench;
  bench.call(redis_connect, Json{{"sessionId", "b"}, {"host", "127.0.0.1"}, {"port", port}});

  auto began = Clock::now();
  size_t names = 0;
  for (int i = 0; i < keys_calls; ++i) names += bench.call(redis_keys, Json{{"sessionId", "b"}, {"pattern", "*"}}).size();
  report("keys", names, began);

  // Every key, by a full SCAN outside the timing.
  std::vector<std::string> all;
  std::string cursor = "0";
  do {
    Json reply = bench.call(redis_command, Json{{"sessionId", "b"}, {"args", {"SCAN", cursor, "COUNT", "10000"}}});
    cursor = reply[0].get<std::string>();
    for (const Json& key : reply[1]) all.push_back(key.get<std::string>());
  } while (cursor != "0");
  began = Clock::now();
  size_t typed = 0;
  for (size_t at = 0; at < all.size(); at += batch) {
    std::vector<std::string> keys(all.begin() + at, all.begin() + std::min(all.size(), at + batch));
    typed += bench.call(redis_types, Json{{"sessionId", "b"}, {"keys", keys}}).size();
  }
  report("types", typed, began);

  began = Clock::now();
  std::vector<std::future<Json>> pending;
  pending.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    pending.push_back(bench.start(redis_command, Json{{"sessionId", "b"}, {"args", {"SET", "bench:cmd:" + std::to_string(i), "v"}}}));
  }
  for (auto& answer : pending) answer.get();
  report("command", pending.size(), began);

  const auto console_set = [](int i) {
    return Json{{"sessionId", "b"}, {"args", {"SET", "bench:console:" + std::to_string(i), "v"}}, {"console", true}};
  };
  bench.call(redis_command, console_set(-1));  // opens the console's connection
  began = Clock::now();
  pending.clear();
  for (int i = 0; i < calls; ++i) pending.push_back(bench.start(redis_command, console_set(i)));
  for (auto& answer : pending) answer.get();
  report("console", pending.size(), began);
  began = Clock::now();
  for (int i = 0; i < calls; ++i) bench.call(redis_command, console_set(i));
  report("console-serial", calls, began);
  bench.call(redis_close, Json{{"sessionId", "b"}});
  return 0;
}
