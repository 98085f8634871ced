// Sessions whose network path died in silence (a VPN reconnect, another Wi-Fi, a firewall that
// forgets the connection), through the real command table against the real servers: each session
// goes through a relay whose open connections then freeze while new ones still reach the server.
// The session must find out within its bounds and work on over a new connection, and the
// disconnect must answer whatever the dead path does. The times are printed as figures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../ssh/ssh_harness.h"
#include "core/tcp_connect.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/figures.h"
#include "support/held_relay.h"

namespace orvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HeldRelay;
using testing::PendingCall;
using testing::figure;
using testing::since;
using testing::server_env;
using Clock = std::chrono::steady_clock;

uint16_t env_port(const char* name) { return static_cast<uint16_t>(std::atoi(server_env(name).c_str())); }

struct Database {
  const char* type;
  const char* prefix;  // of the server's variables
  const char* server_id_sql;
};

const Database kDatabases[] = {
    {"postgresql", "ORVANE_PG", "SELECT pg_backend_pid() AS id"},
    {"mariadb", "ORVANE_MYSQL", "SELECT CONNECTION_ID() AS id"},
};

std::string var(const Database& db, const char* name) { return server_env((std::string(db.prefix) + name).c_str()); }

Json database_login(const Database& db, const std::string& id, uint16_t port) {
  return {{"sessionId", id}, {"dbType", db.type}, {"host", "127.0.0.1"}, {"port", port},
          {"database", var(db, "_DB")}, {"username", var(db, "_USER")}, {"password", var(db, "_PASSWORD")}};
}

class SilentPath : public ::testing::Test {
 protected:
  SilentPath()
      : app_(scratch_.path()),
        states_(std::make_unique<ManagedStates>()),
        dispatcher_(std::make_unique<Dispatcher>(command_table(), CommandContext{app_, *states_, runtime_})) {}
  ~SilentPath() override {
    // As the program quits: nothing left on a frozen path may hold the test up.
    runtime_.stop();
    dispatcher_.reset();
    states_.reset();
  }

  std::unique_ptr<PendingCall> start(const std::string& name, Json args) {
    auto pending = std::make_unique<PendingCall>(name, std::move(args));
    EXPECT_TRUE(dispatcher_->dispatch(pending->call())) << name;
    return pending;
  }
  Answer call(const std::string& name, Json args, seconds wait = seconds(30)) {
    return start(name, std::move(args))->answer(wait);
  }
  // The server's id of the connection the session's next statement runs on.
  Json server_id(const Database& db, const std::string& id, seconds wait = seconds(30)) {
    Answer answer = call("db_query", Json{{"sessionId", id}, {"sql", db.server_id_sql}}, wait);
    EXPECT_TRUE(answer.ok && answer.json_text) << answer.value.dump();
    if (!answer.ok || !answer.json_text) return nullptr;
    return Json::parse(*answer.json_text)["rows"][0]["id"];
  }

  testing::ScratchDir scratch_;
  testing::EventApp app_;
  Runtime runtime_{2, 8};
  std::unique_ptr<ManagedStates> states_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(SilentPath, TheNextStatementAfterThePathDiedRunsOnANewConnectionWithinThePoolsBound) {
  for (const Database& db : kDatabases) {
    SCOPED_TRACE(db.type);
    HeldRelay relay(env_port((std::string(db.prefix) + "_PORT").c_str()));
    ASSERT_TRUE(call("db_connect", database_login(db, "idle", relay.port())).ok);
    const Json before = server_id(db, "idle");
    const int connections = relay.accepted();

    relay.freeze_open();
    const auto asked = Clock::now();
    const Json after = server_id(db, "idle", seconds(45));
    const milliseconds took = since(asked);
    EXPECT_LT(took, seconds(30));  // the pool's bound to hand out a connection
    EXPECT_NE(after, before);
    EXPECT_EQ(relay.accepted(), connections + 1);
    figure(std::string("the statement after the path died, ") + db.type, took);
    call("db_close", Json{{"sessionId", "idle"}});
  }
}

TEST_F(SilentPath, DisconnectingFromADeadPathAnswersWithinAboutTwoSeconds) {
  // The ping that finds a dead path out is held far beyond the disconnect's own bound here, so only
  // that bound can answer the disconnect.
  states_->db.pool_settings.ping_timeout = seconds(60);
  for (const Database& db : kDatabases) {
    SCOPED_TRACE(db.type);
    HeldRelay relay(env_port((std::string(db.prefix) + "_PORT").c_str()));
    ASSERT_TRUE(call("db_connect", database_login(db, "stuck", relay.port())).ok);
    server_id(db, "stuck");
    relay.freeze_open();
    auto statement = start("db_query", Json{{"sessionId", "stuck"}, {"sql", "SELECT 1"}});
    std::this_thread::sleep_for(milliseconds(300));  // its ping waits on the dead path
    ASSERT_FALSE(statement->answered_yet());

    const auto closing = Clock::now();
    Answer closed = call("db_close", Json{{"sessionId", "stuck"}}, seconds(45));
    const milliseconds took = since(closing);
    EXPECT_TRUE(closed.ok) << closed.value.dump();
    EXPECT_LT(took, seconds(5));
    figure(std::string("db_close on a dead path, ") + db.type, took);
    Answer gone = call("db_query", Json{{"sessionId", "stuck"}, {"sql", "SELECT 1"}});
    EXPECT_EQ(gone.value, "Veritabanı oturumu bulunamadı");
  }
}

TEST_F(SilentPath, ARedisSessionWorksOnOverANewConnectionAfterOneTimeout) {
  states_->redis.command_timeout = seconds(2);
  HeldRelay relay(env_port("ORVANE_REDIS_PORT"));
  ASSERT_TRUE(call("redis_connect", Json{{"sessionId", "r"}, {"host", "127.0.0.1"}, {"port", relay.port()}}).ok);
  ASSERT_EQ(call("redis_command", Json{{"sessionId", "r"}, {"args", {"PING"}}}).value, "PONG");
  relay.freeze_open();

  Answer lost = call("redis_command", Json{{"sessionId", "r"}, {"args", {"PING"}}});
  EXPECT_FALSE(lost.ok);
  const auto asked = Clock::now();
  Answer next = call("redis_command", Json{{"sessionId", "r"}, {"args", {"PING"}}});
  const milliseconds took = since(asked);
  EXPECT_EQ(next.value, "PONG");
  EXPECT_LT(took, seconds(2));  // less than another time-out
  EXPECT_EQ(relay.accepted(), 2);
  figure("the Redis command after one time-out", took);
}

// The TCP connections this process holds to the server at `port`, by their keepalive settings.
struct Keepalive {
  int on = 0, idle = 0, interval = 0, probes = 0;
  bool operator==(const Keepalive&) const = default;
};

std::vector<Keepalive> keepalive_towards(uint16_t port) {
  std::vector<Keepalive> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int type = 0;
    socklen_t type_length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET ||
        ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != port)
      continue;
    Keepalive k;
    socklen_t size = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &k.on, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k.probes, &size);
    found.push_back(k);
  }
  return found;
}

TEST_F(SilentPath, EveryConnectionToAServerProbesItsPathWhileIdle) {
  const Keepalive expected{1, static_cast<int>(kKeepaliveIdle.count()), static_cast<int>(kKeepaliveInterval.count()),
                           kKeepaliveProbes};
  Json ssh = testing::login_args();
  ssh["sessionId"] = "ssh";
  ssh["cols"] = 80;
  ssh["rows"] = 24;
  Json sftp = testing::login_args();
  sftp["sessionId"] = "sftp";
  struct Session {
    const char* connect;
    Json args;
    const char* port_variable;
  };
  const Session sessions[] = {
      {"db_connect", database_login(kDatabases[0], "pg", env_port("ORVANE_PG_PORT")), "ORVANE_PG_PORT"},
      {"db_connect", database_login(kDatabases[1], "my", env_port("ORVANE_MYSQL_PORT")), "ORVANE_MYSQL_PORT"},
      {"redis_connect", Json{{"sessionId", "redis"}, {"host", "127.0.0.1"}, {"port", env_port("ORVANE_REDIS_PORT")}},
       "ORVANE_REDIS_PORT"},
      {"ssh_connect", ssh, "ORVANE_SSH_PORT"},
      {"sftp_connect", sftp, "ORVANE_SSH_PORT"},
  };
  std::set<uint16_t> ports;
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.connect);
    Answer opened = call(session.connect, session.args);
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    ports.insert(env_port(session.port_variable));
  }
  for (uint16_t port : ports) {
    SCOPED_TRACE(port);
    const std::vector<Keepalive> held = keepalive_towards(port);
    EXPECT_FALSE(held.empty());
    for (const Keepalive& k : held) EXPECT_EQ(k, expected) << k.on << " " << k.idle << " " << k.interval << " " << k.probes;
  }
  EXPECT_EQ(keepalive_towards(env_port("ORVANE_SSH_PORT")).size(), 2u);  // the terminal's and the SFTP session's
}

}  // namespace
}  // namespace orvane
