// The client against a scripted in-process server: connection set-up, odd SCAN replies, deep
// nesting, broken sockets and servers that never answer.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "fake_server.h"
#include "harness.h"
#include "redisdb/cluster_client.h"
#include "redisdb/node_connection.h"

namespace orvane::testing {
namespace {

using Commands = std::vector<std::vector<std::string>>;

std::optional<std::string> ok_to_all(const std::vector<std::string>&) { return "+OK\r\n"; }

std::string bulk(const std::string& text) { return "$" + std::to_string(text.size()) + "\r\n" + text + "\r\n"; }
std::string scan_reply(const std::string& cursor, const std::vector<std::string>& names) {
  std::string out = "*2\r\n" + bulk(cursor) + "*" + std::to_string(names.size()) + "\r\n";
  for (const std::string& name : names) out += bulk(name);
  return out;
}

TEST(RedisFakeServerTest, CredentialsAreCleanedBeforeTheSetUpExchange) {
  const struct {
    Json username;
    Json password;
    Json db;
    Commands sent;  // before the PING of the test itself
  } cases[] = {
      {"   ", "pw", nullptr, {{"AUTH", "pw"}}},
      {" u ", " ", 5, {{"AUTH", " u ", " "}, {"SELECT", "5"}}},
      {"user", "", 0, {}},  // a user name without a password is not sent
      {nullptr, nullptr, -3, {{"SELECT", "-3"}}},
  };
  for (const auto& c : cases) {
    FakeRedis server(ok_to_all);
    RedisHarness redis;
    Json args = single_node("s", server.port());
    args["username"] = c.username;
    args["password"] = c.password;
    args["db"] = c.db;
    args["cluster"] = false;
    args["nodes"] = {"10.0.0.9:1"};  // ignored on a single node
    redis.ok("redis_connect", args);
    EXPECT_EQ(redis.command("s", {"PING"}), "OK");
    Commands expected = c.sent;
    expected.push_back({"PING"});
    EXPECT_EQ(server.commands(), expected) << args.dump();
  }
}

TEST(RedisFakeServerTest, ConnectFailuresKeepTheOpenSession) {
  FakeRedis refusing([](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "AUTH") return "-WRONGPASS invalid username-password pair\r\n";
    return "+PONG\r\n";
  });
  FakeRedis good([](const std::vector<std::string>&) -> std::optional<std::string> { return "+PONG\r\n"; });
  RedisHarness redis;
  redis.ok("redis_connect", single_node("s", good.port()));
  Json bad = single_node("s", refusing.port());
  bad["password"] = "wrong";
  EXPECT_EQ(redis.error("redis_connect", bad),
            "Bağlantı hatası: kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış "
            "(invalid username-password pair)");
  EXPECT_EQ(redis.error("redis_connect", Json{{"sessionId", "s"}, {"host", ""}, {"port", 1}}),
            "Bağlantı kurulamadı: the host is empty");
  EXPECT_EQ(redis.error("redis_connect", Json{{"sessionId", "s"}, {"host", "h"}, {"port", 70000}}),
            "invalid args `port` for command `redis_connect`: port 70000 is out of range");
  EXPECT_EQ(redis.error("redis_connect", Json{{"sessionId", "s"}, {"host", "h"}, {"port", 1},
                                               {"cluster", true}, {"nodes", {"h:x"}}}),
            "Cluster kurulamadı: invalid seed address redis://h:x");
  // The session still answers through the first server.
  EXPECT_EQ(redis.command("s", {"PING"}), "PONG");
}

// The same causes read as in the database and SSH clients.
TEST(RedisFakeServerTest, ConnectFailuresSpeakLikeEveryTool) {
  const uint16_t closed_port = 1;  // nobody listens on loopback port 1
  const std::string login = "Bağlantı hatası: kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış";
  const struct {
    const char* what;
    std::string host;
    std::string answer;  // the server's answer to AUTH and SELECT; empty: no server
    Json password;
    Json db;
    std::string text;
  } cases[] = {
      {"closed port", "127.0.0.1", "", nullptr, nullptr,
       "Bağlantı hatası: sunucu bağlantıyı reddetti (127.0.0.1:" + std::to_string(closed_port) +
           "): bu portta dinleyen bir Redis sunucusu yok"},
      {"unknown host", "no-such-host.invalid", "", nullptr, nullptr,
       "Bağlantı hatası: sunucu adı çözümlenemedi: no-such-host.invalid"},
      {"wrong password", "127.0.0.1", "-WRONGPASS invalid username-password pair or user is disabled.\r\n",
       "pw", nullptr, login + " (invalid username-password pair or user is disabled.)"},
      {"wrong password before ACLs", "127.0.0.1", "-ERR invalid password\r\n", "pw", nullptr,
       login + " (invalid password)"},
      {"a password needed", "127.0.0.1", "-NOAUTH Authentication required.\r\n", nullptr, 2,
       login + " (Authentication required.)"},
      {"another refusal keeps the server's words", "127.0.0.1", "-ERR DB index is out of range\r\n",
       nullptr, 99, "Bağlantı hatası: ERR DB index is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRedis server([&](const std::vector<std::string>&) -> std::optional<std::string> { return c.answer; });
    RedisHarness redis;
    Json args = single_node("s", c.answer.empty() ? closed_port : server.port());
    args["host"] = c.host;
    args["password"] = c.password;
    args["db"] = c.db;
    EXPECT_EQ(redis.error("redis_connect", args), c.text);
  }
}

TEST(RedisFakeServerTest, ScanCursorsShapesAndBounds) {
  // Each pattern's script: the replies to the first, second, ... SCAN.
  const struct {
    const char* pattern;
    std::vector<std::string> replies;
    Json names;
    size_t scans;
  } cases[] = {
      // "+5" is the cursor 5; duplicates go; byte order puts "B" before "a".
      {"p1", {scan_reply("+5", {"b", "a"}), scan_reply("0", {"B", "a"})}, {"B", "a", "b"}, 2},
      // A cursor that is not a number ends the scan after its batch.
      {"p2", {scan_reply("x", {"k1"}), scan_reply("0", {"k2"})}, {"k1"}, 1},
      // A reply of another shape ends it without names.
      {"p3", {scan_reply("7", {"k1"}), ":3\r\n"}, {"k1"}, 2},
      {"p4", {"*3\r\n$1\r\n0\r\n*0\r\n*0\r\n"}, Json::array(), 1},
  };
  for (const auto& c : cases) {
    std::atomic<size_t> scans{0};
    FakeRedis server([&](const std::vector<std::string>& command) -> std::optional<std::string> {
      if (command[0] != "SCAN") return "+OK\r\n";
      const size_t n = scans++;
      return n < c.replies.size() ? c.replies[n] : scan_reply("0", {});
    });
    RedisHarness redis;
    redis.ok("redis_connect", single_node("s", server.port()));
    EXPECT_EQ(redis.ok("redis_keys", Json{{"sessionId", "s"}, {"pattern", c.pattern}}), c.names)
        << c.pattern;
    EXPECT_EQ(scans.load(), c.scans) << c.pattern;
    EXPECT_EQ(server.commands().at(0),
              (std::vector<std::string>{"SCAN", "0", "MATCH", c.pattern, "COUNT", "500"}));
  }
}

TEST(RedisFakeServerTest, AValueOfMoreMembersThanItsBoundIsNotRead) {
  const struct {
    const char* type;
    const char* count;
    const char* read;
  } cases[] = {{"list", "LLEN", "LRANGE"}, {"set", "SCARD", "SMEMBERS"}, {"hash", "HLEN", "HGETALL"}, {"zset", "ZCARD", "ZRANGE"}};
  for (const auto& c : cases) {
    for (const int64_t members : {int64_t{1'000'001}, int64_t{1'000'000}}) {
      FakeRedis server([&](const std::vector<std::string>& command) -> std::optional<std::string> {
        if (command[0] == "TYPE") return "+" + std::string(c.type) + "\r\n";
        if (command[0] == "TTL") return ":-1\r\n";
        if (command[0] == c.count) return ":" + std::to_string(members) + "\r\n";
        return "*0\r\n";
      });
      RedisHarness redis;
      redis.ok("redis_connect", single_node("s", server.port()));
      const Json args{{"sessionId", "s"}, {"key", "k"}};
      if (members > 1'000'000) {
        EXPECT_EQ(redis.error("redis_get", args),
                  "Değer çok büyük: 1000001 öğe; en çok 1000000 öğe okunur. Konsoldan parça parça "
                  "okunabilir (LRANGE, SSCAN, HSCAN, ZRANGE).")
            << c.type;
      } else {
        redis.ok("redis_get", args);
      }
      const Commands sent = server.commands();
      EXPECT_EQ(sent.back()[0], members > 1'000'000 ? c.count : c.read) << c.type << " " << members;
    }
  }
}

TEST(RedisFakeServerTest, DeepRepliesAndPipelinedTypeErrors) {
  FakeRedis server([](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "DEEP") {
      std::string deep;
      for (int i = 0; i < 40; ++i) deep += "*2\r\n:" + std::to_string(i) + "\r\n";
      return deep + "$-1\r\n";
    }
    if (command[0] == "TYPE") return command[1] == "bad" ? "-ERR no type\r\n" : "+string\r\n";
    return "+OK\r\n";
  });
  RedisHarness redis;
  redis.ok("redis_connect", single_node("s", server.port()));
  Json deep = redis.command("s", {"DEEP"});
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(deep.at(0), i);
    deep = deep.at(1);
  }
  EXPECT_EQ(deep, nullptr);

  EXPECT_EQ(redis.ok("redis_types", Json{{"sessionId", "s"}, {"keys", {"a", "b", "a"}}}),
            (Json{{"a", "string"}, {"b", "string"}}));
  EXPECT_EQ(redis.error("redis_types", Json{{"sessionId", "s"}, {"keys", {"a", "bad", "c"}}}),
            "ERR no type");
  const size_t before = server.commands().size();
  EXPECT_EQ(redis.ok("redis_types", Json{{"sessionId", "s"}, {"keys", Json::array()}}), Json::object());
  EXPECT_EQ(server.commands().size(), before);  // nothing sent
}

TEST(RedisFakeServerTest, ABrokenSocketFailsEveryWaitingCall) {
  std::promise<void> all_sent;
  std::atomic<int> held{0};
  FakeRedis server([&](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "HOLD") {
      if (++held == 3) return FakeRedis::kClose;
      return std::nullopt;
    }
    return "+OK\r\n";
  });
  RedisHarness redis;
  redis.ok("redis_connect", single_node("s", server.port()));
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 3; ++i) {
    answers.push_back(std::async(std::launch::async, [&] {
      return redis.call("redis_command", Json{{"sessionId", "s"}, {"args", {"HOLD"}}});
    }));
  }
  for (auto& answer : answers) {
    Answer a = answer.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Connection closed by the server");
  }
  // The session stays: the next command goes on a new connection, and none of the calls that
  // were on the lost one is sent again.
  EXPECT_EQ(redis.command("s", {"PING"}), "OK");
  const auto sent = server.commands();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& c) { return c[0] == "HOLD"; }), 3);
}

TEST(RedisFakeServerTest, ServersThatNeverAnswerTimeOut) {
  Runtime runtime(2, 1);
  // The set-up exchange of a connection is bounded by the connect time-out.
  FakeRedis silent([](const std::vector<std::string>&) -> std::optional<std::string> { return std::nullopt; });
  redis::NodeOptions options;
  options.host = "127.0.0.1";
  options.port = silent.port();
  options.password = "pw";
  options.connect_timeout = std::chrono::milliseconds(200);
  auto opened = boost::asio::co_spawn(runtime.io(), redis::NodeConnection::open(runtime.io().get_executor(), options),
                                      boost::asio::use_future);
  try {
    opened.get();
    ADD_FAILURE() << "connected to a silent server";
  } catch (const redis::RedisError& e) {
    // Under load the time may already run out while connecting; either way it is a time-out.
    EXPECT_EQ(std::string(e.what()),
              "zaman aşımı: 127.0.0.1:" + std::to_string(silent.port()) + " yanıt vermedi");
  }

  // A command that gets no reply fails after the command time-out and its connection is dropped:
  // the reply the old connection would bring late never reaches the next command, which gets its
  // own on a new connection.
  std::atomic<int> slow{0};
  FakeRedis late([&](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "SLOW") {
      ++slow;
      return std::nullopt;
    }
    if (command[0] == "NEXT") return bulk("next");
    return "+OK\r\n";
  });
  options.port = late.port();
  options.password.reset();
  options.connect_timeout = std::chrono::seconds(10);
  options.command_timeout = std::chrono::milliseconds(1000);
  auto connection = boost::asio::co_spawn(runtime.io(), redis::NodeConnection::open(runtime.io().get_executor(), options),
                                          boost::asio::use_future).get();
  auto exec = [&](std::string name) {
    return boost::asio::co_spawn(runtime.io(), connection->exec({std::move(name)}), boost::asio::use_future);
  };
  EXPECT_THROW(exec("SLOW").get(), redis::RedisError);
  EXPECT_EQ(exec("NEXT").get().text, "next");
  connection.reset();
}

}  // namespace
}  // namespace orvane::testing

namespace orvane::testing {
namespace {

std::string slots_reply(uint16_t port) {
  return "*1\r\n*3\r\n:0\r\n:16383\r\n*2\r\n$9\r\n127.0.0.1\r\n:" + std::to_string(port) + "\r\n";
}

TEST(RedisFakeClusterTest, RetriesTryAgainAndLostNodesWithinBounds) {
  uint16_t dead_port = 0;
  {
    FakeRedis closed([](const std::vector<std::string>&) { return std::optional<std::string>(); });
    dead_port = closed.port();
  }
  std::atomic<int> slot_asks{0};
  std::atomic<int> gets{0};
  uint16_t own_port = 0;
  FakeRedis node([&](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "CLUSTER") {
      // The second look at the map names a node that is gone; the others name this one.
      return slots_reply(++slot_asks == 2 ? dead_port : own_port);
    }
    if (command[0] == "COMMAND") return "*0\r\n";
    if (command[0] == "GET") return ++gets == 1 ? "-TRYAGAIN Multiple keys request during rehashing\r\n" : "$1\r\nv\r\n";
    return "-CLUSTERDOWN The cluster is down\r\n";
  });
  own_port = node.port();

  Runtime runtime(2, 1);
  redis::ClusterClient::Options options;
  options.seeds = {redis::Address{"127.0.0.1", node.port()}};
  options.retry_delay = std::chrono::milliseconds(1);
  auto client = boost::asio::co_spawn(runtime.io(), redis::ClusterClient::open(runtime.io().get_executor(), options),
                                      boost::asio::use_future).get();
  auto exec = [&](std::string name) {
    return boost::asio::co_spawn(runtime.io(), client->exec({std::move(name), "k"}), boost::asio::use_future).get();
  };
  // TRYAGAIN, then a map that names a lost node, then the node again: the third try answers.
  EXPECT_EQ(exec("GET").text, "v");
  EXPECT_EQ(gets.load(), 2);
  EXPECT_EQ(slot_asks.load(), 3);
  // A cluster that stays down is asked a bounded number of times.
  const redis::Reply down = exec("DOWN");
  EXPECT_EQ(redis::error_text(down.text), "CLUSTERDOWN The cluster is down");
  int downs = 0;
  for (const auto& command : node.commands()) downs += command[0] == "DOWN";
  EXPECT_EQ(downs, redis::ClusterClient::kMaxAttempts);
  client.reset();
}

// What a command awaiting its reply holds while the server never answers: its connection (the
// page's command holds the session's), and whatever else its coroutine owns (`held`).
template <class Connection>
Task<void> wait_for_reply(std::shared_ptr<Connection> connection, std::shared_ptr<int> held) {
  co_await connection->exec({"HOLD", "k"});
}

// Quitting while a server still owes a reply frees the waiting command and its connection with
// the runtime, for a single node and a cluster, without waiting on the server.
TEST(RedisFakeClusterTest, ACommandStillWaitingAtQuitIsFreedWithTheRuntime) {
  std::atomic<int> holds{0};
  uint16_t own_port = 0;
  FakeRedis server([&](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command[0] == "CLUSTER") return slots_reply(own_port);
    if (command[0] == "COMMAND") return "*0\r\n";
    ++holds;
    return std::nullopt;
  });
  own_port = server.port();

  auto quit_while_waiting = [&](auto connection, auto& runtime) {
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched_held = held;
    const std::weak_ptr watched_connection = connection;
    const int before = holds.load();
    boost::asio::co_spawn(runtime->io(), wait_for_reply(std::move(connection), std::move(held)),
                          boost::asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (holds.load() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(holds.load(), before) << "the command never reached the server";
    const auto quitting = std::chrono::steady_clock::now();
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, std::chrono::seconds(2));
    EXPECT_TRUE(watched_held.expired()) << "the waiting command was never freed";
    EXPECT_TRUE(watched_connection.expired()) << "its connection was never freed";
  };
  {
    SCOPED_TRACE("single node");
    auto runtime = std::make_unique<Runtime>(2, 1);
    redis::NodeOptions options;
    options.host = "127.0.0.1";
    options.port = server.port();
    auto connection = boost::asio::co_spawn(
        runtime->io(), redis::NodeConnection::open(runtime->io().get_executor(), options),
        boost::asio::use_future).get();
    quit_while_waiting(std::move(connection), runtime);
  }
  {
    SCOPED_TRACE("cluster");
    auto runtime = std::make_unique<Runtime>(2, 1);
    redis::ClusterClient::Options options;
    options.seeds = {redis::Address{"127.0.0.1", server.port()}};
    auto client = boost::asio::co_spawn(
        runtime->io(), redis::ClusterClient::open(runtime->io().get_executor(), options),
        boost::asio::use_future).get();
    quit_while_waiting(std::move(client), runtime);
  }
}

}  // namespace
}  // namespace orvane::testing
