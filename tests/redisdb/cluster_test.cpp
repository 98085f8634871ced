// The redis_ commands against the three-master cluster of scripts/servers/redis-cluster.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "harness.h"

namespace orvane::testing {
namespace {

std::vector<uint16_t> cluster_ports() {
  std::vector<uint16_t> ports;
  std::stringstream list(server_env("ORVANE_REDIS_CLUSTER_PORTS"));
  for (std::string port; std::getline(list, port, ',');) ports.push_back(static_cast<uint16_t>(std::stoi(port)));
  return ports;
}

class RedisClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = cluster_ports();
    ASSERT_EQ(ports_.size(), 3u);
    // The seed list starts with host and port; the other nodes come in the forms users type.
    redis_.ok("redis_connect",
              Json{{"sessionId", "c"}, {"host", "127.0.0.1"}, {"port", ports_[0]}, {"db", 5},
                   {"cluster", true},
                   {"nodes", {"redis://127.0.0.1:" + std::to_string(ports_[1]), " 127.0.0.1:" + std::to_string(ports_[2]), ""}}});
    for (size_t i = 0; i < ports_.size(); ++i) redis_.ok("redis_connect", single_node("n" + std::to_string(i), ports_[i]));
    prefix_ = unique_prefix(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  Json command(std::vector<std::string> args) { return redis_.command("c", std::move(args)); }
  // The index of the node that holds the key, asked of each node itself (a node answers for
  // its own keys only, whoever owns the slot).
  size_t holder(const std::string& key) {
    const std::string slot = std::to_string(command({"CLUSTER", "KEYSLOT", key}).get<int64_t>());
    for (size_t i = 0; i < ports_.size(); ++i) {
      const Json keys = redis_.command("n" + std::to_string(i), {"CLUSTER", "GETKEYSINSLOT", slot, "1000"});
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return i;
    }
    return ports_.size();
  }

  RedisHarness redis_;
  std::vector<uint16_t> ports_;
  std::string prefix_;
};

TEST_F(RedisClusterTest, RoutesByKeyAndListsTheKeysOfEveryMaster) {
  std::set<size_t> holders;
  Json expected = Json::array();
  for (int i = 0; i < 30; ++i) {
    const std::string key = prefix_ + std::to_string(i);
    redis_.ok("redis_set", Json{{"sessionId", "c"}, {"key", key}, {"value", std::to_string(i)}});
    expected.push_back(key);
    holders.insert(holder(key));
  }
  EXPECT_EQ(holders, (std::set<size_t>{0, 1, 2}));  // the keys are spread over all three masters
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(redis_.ok("redis_keys", Json{{"sessionId", "c"}, {"pattern", prefix_ + "*"}}), expected);

  EXPECT_EQ(redis_.ok("redis_get", Json{{"sessionId", "c"}, {"key", prefix_ + "7"}}),
            (Json{{"keyType", "string"}, {"ttl", -1}, {"value", "7"}, {"lossy", false}}));
  EXPECT_EQ(redis_.ok("redis_types", Json{{"sessionId", "c"}, {"keys", {prefix_ + "1", prefix_ + "2", prefix_ + "none"}}}),
            (Json{{prefix_ + "1", "string"}, {prefix_ + "2", "string"}, {prefix_ + "none", "none"}}));

  // Keys found through COMMAND GETKEYS, subcommands and keyless commands.
  const std::string tagged = "{" + prefix_ + "}";
  EXPECT_EQ(command({"EVAL", "return redis.call('SET', KEYS[1], ARGV[1])", "1", tagged + "e", "x"}), "OK");
  EXPECT_EQ(command({"MSET", tagged + "a", "1", tagged + "b", "2"}), "OK");
  EXPECT_EQ(command({"object", "ENCODING", tagged + "a"}), "int");
  EXPECT_EQ(command({"PING"}), "PONG");
  EXPECT_EQ(redis_.error("redis_command", Json{{"sessionId", "c"}, {"args", {"MSET", prefix_ + "1", "a", prefix_ + "2", "b"}}}),
            "CROSSSLOT Keys in request don't hash to the same slot");
  redis_.ok("redis_del", Json{{"sessionId", "c"}, {"key", prefix_ + "1"}});
  EXPECT_EQ(command({"EXISTS", prefix_ + "1"}), 0);
}

TEST_F(RedisClusterTest, FollowsMovedAndAskWhileASlotMigrates) {
  const std::string key = "{" + prefix_ + "}k";
  redis_.ok("redis_set", Json{{"sessionId", "c"}, {"key", key}, {"value", "moving"}});
  const std::string slot = std::to_string(command({"CLUSTER", "KEYSLOT", key}).get<int64_t>());
  const size_t a = holder(key);
  ASSERT_LT(a, 3u);
  const size_t b = (a + 1) % 3;
  std::vector<std::string> ids;
  for (size_t i = 0; i < 3; ++i) ids.push_back(redis_.command("n" + std::to_string(i), {"CLUSTER", "MYID"}));
  auto on = [&](size_t node, std::vector<std::string> args) { return redis_.command("n" + std::to_string(node), std::move(args)); };
  // Moves the slot with its key from one node to another; `finish` hands the slot over.
  auto migrate = [&](size_t from, size_t to, bool finish) {
    on(to, {"CLUSTER", "SETSLOT", slot, "IMPORTING", ids[from]});
    on(from, {"CLUSTER", "SETSLOT", slot, "MIGRATING", ids[to]});
    on(from, {"MIGRATE", "127.0.0.1", std::to_string(ports_[to]), "", "0", "5000", "KEYS", key});
    if (!finish) return;
    for (size_t i = 0; i < 3; ++i) on(i, {"CLUSTER", "SETSLOT", slot, "NODE", ids[to]});
  };

  // The session's map still names a; a answers MOVED and the client goes to b.
  migrate(a, b, true);
  EXPECT_EQ(holder(key), b);
  EXPECT_EQ(command({"GET", key}), "moving");
  // Half way back: b still owns the slot but no longer the key, and answers ASK.
  migrate(b, a, false);
  EXPECT_EQ(holder(key), a);
  EXPECT_EQ(command({"GET", key}), "moving");
  EXPECT_EQ(redis_.ok("redis_get", Json{{"sessionId", "c"}, {"key", key}})["value"], "moving");
  for (size_t i = 0; i < 3; ++i) on(i, {"CLUSTER", "SETSLOT", slot, "NODE", ids[a]});
  EXPECT_EQ(command({"GET", key}), "moving");
}

}  // namespace
}  // namespace orvane::testing
