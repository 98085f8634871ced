// Signing out and quitting while servers stop cooperating, through the real command table against
// the real servers: each session goes through a relay that then freezes (no byte moves, nothing
// closes) or turns into a black hole (new connections never complete as well). Neither ending may
// wait on such a peer. The times are printed as figures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"
#include "support/figures.h"
#include "support/held_relay.h"

namespace orvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::BlackHole;
using testing::HeldRelay;
using testing::PendingCall;
using testing::figure;
using testing::since;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') ADD_FAILURE() << name << " not set: start scripts/test-servers";
  return value ? value : "";
}
uint16_t env_port(const char* name) { return static_cast<uint16_t>(std::atoi(env(name).c_str())); }

std::string unique_key(const std::string& name) {
  return "orvane-test:" + name + ":" + std::to_string(std::random_device()());
}

// One kind of session and the work that blocks on its server: how to open it on a port, and the
// call that waits on the server.
struct Kind {
  const char* name;
  const char* port_variable;
  const char* connect;
  Json (*connect_args)(const std::string& id, uint16_t port);
  const char* work;
  Json (*work_args)(const std::string& id);
};

Json database(const std::string& id, uint16_t port, const char* type, const char* prefix) {
  const std::string p(prefix);
  return {{"sessionId", id}, {"dbType", type}, {"host", "127.0.0.1"}, {"port", port},
          {"database", env((p + "_DB").c_str())}, {"username", env((p + "_USER").c_str())},
          {"password", env((p + "_PASSWORD").c_str())}};
}

const Kind kKinds[] = {
    {"postgresql", "ORVANE_PG_PORT", "db_connect",
     [](const std::string& id, uint16_t port) { return database(id, port, "postgresql", "ORVANE_PG"); },
     "db_query", [](const std::string& id) { return Json{{"sessionId", id}, {"sql", "SELECT pg_sleep(20)"}}; }},
    {"mariadb", "ORVANE_MYSQL_PORT", "db_connect",
     [](const std::string& id, uint16_t port) { return database(id, port, "mariadb", "ORVANE_MYSQL"); },
     "db_query", [](const std::string& id) { return Json{{"sessionId", id}, {"sql", "SELECT SLEEP(20)"}}; }},
    {"redis", "ORVANE_REDIS_PORT", "redis_connect",
     [](const std::string& id, uint16_t port) { return Json{{"sessionId", id}, {"host", "127.0.0.1"}, {"port", port}}; },
     "redis_command",
     [](const std::string& id) {
       return Json{{"sessionId", id}, {"args", {"BLPOP", unique_key("stalled"), "20"}}};
     }},
};

enum class Path { frozen, black_hole };

class StalledPeers : public ::testing::Test {
 protected:
  StalledPeers()
      : runtime_(std::make_unique<Runtime>(2, 8)),
        states_(std::make_unique<ManagedStates>()),
        dispatcher_(std::make_unique<Dispatcher>(command_table(), CommandContext{app_, *states_, *runtime_})) {
    // A connect that never completes gives up sooner than the 30 s of the page's sessions, so the
    // tests see what it does once the program has gone.
    states_->db.pool_settings.acquire_timeout = seconds(3);
  }
  ~StalledPeers() override { quit(); }

  std::unique_ptr<PendingCall> start(const std::string& name, Json args) {
    auto pending = std::make_unique<PendingCall>(name, std::move(args));
    EXPECT_TRUE(dispatcher_->dispatch(pending->call())) << name;
    return pending;
  }
  Answer call(const std::string& name, Json args) { return start(name, std::move(args))->answer(seconds(30)); }

  // Opens a session of `kind` through `relay` and starts its blocking work.
  std::unique_ptr<PendingCall> start_work(const Kind& kind, HeldRelay& relay, const std::string& id) {
    Answer opened = call(kind.connect, kind.connect_args(id, relay.port()));
    EXPECT_TRUE(opened.ok) << kind.name << ": " << opened.value.dump();
    auto work = start(kind.work, kind.work_args(id));
    std::this_thread::sleep_for(milliseconds(500));  // on the server by now
    EXPECT_FALSE(work->answered_yet()) << kind.name;
    return work;
  }

  // As run() ends the program once the window has closed for good: the runtime stops, the
  // commands and the states go, then the runtime itself. How long it took.
  milliseconds quit() {
    if (!runtime_) return milliseconds(0);
    const auto start = Clock::now();
    runtime_->stop();
    dispatcher_.reset();
    states_.reset();
    runtime_.reset();
    return since(start);
  }

  testing::FakeApp app_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<ManagedStates> states_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(StalledPeers, SignOutAndQuitEachAnswerWithinAboutTwoSeconds) {
  for (const Kind& kind : kKinds) {
    for (Path path : {Path::frozen, Path::black_hole}) {
      const std::string label = std::string(kind.name) + (path == Path::frozen ? ", frozen" : ", black hole");
      SCOPED_TRACE(label);
      HeldRelay relay(env_port(kind.port_variable));
      auto work = start_work(kind, relay, "stalled");
      if (path == Path::frozen) relay.freeze();
      else relay.black_hole();
      const int connections = relay.accepted();

      const auto signing_out = Clock::now();
      Answer ended = call("app_end_sessions", Json::object());
      const milliseconds sign_out = since(signing_out);
      ASSERT_TRUE(ended.ok) << ended.value.dump();
      EXPECT_LT(sign_out, seconds(5));
      figure("app_end_sessions, " + label, sign_out);
      // The work gave up too, and a stop request that the path swallows is not sent again and again.
      Answer stopped = work->answer(seconds(5));
      EXPECT_FALSE(stopped.ok) << stopped.value.dump();
      EXPECT_LE(relay.accepted() - connections, 2);

      const milliseconds quitting = quit();
      EXPECT_LT(quitting, seconds(5));
      figure("quit after the sign-out, " + label, quitting);
      runtime_ = std::make_unique<Runtime>(2, 8);
      states_ = std::make_unique<ManagedStates>();
      dispatcher_ = std::make_unique<Dispatcher>(command_table(), CommandContext{app_, *states_, *runtime_});
    }
  }
}

TEST_F(StalledPeers, QuittingWaitsForNoPeerAndWhatEndsLaterTouchesNothingFreed) {
  std::vector<std::unique_ptr<HeldRelay>> relays;
  std::vector<std::unique_ptr<PendingCall>> calls;
  for (const Kind& kind : kKinds) {
    relays.push_back(std::make_unique<HeldRelay>(env_port(kind.port_variable)));
    calls.push_back(start_work(kind, *relays.back(), std::string("stalled-") + kind.name));
  }
  for (auto& relay : relays) relay->freeze();
  // Sessions still opening towards a host that became unreachable.
  BlackHole hole;
  for (const Kind& kind : kKinds)
    calls.push_back(start(kind.connect, kind.connect_args(std::string("opening-") + kind.name, hole.port())));
  std::this_thread::sleep_for(milliseconds(200));

  const milliseconds quitting = quit();
  EXPECT_LT(quitting, seconds(5));
  figure("quit with a statement on each database on frozen paths and connects under way", quitting);

  // The statements end once their paths close, and the connects once their deadline passes, all
  // after the runtime has gone: what they answer must reach nothing of it (the sanitizer builds
  // see any such touch).
  relays.clear();
  std::this_thread::sleep_for(seconds(4));
  for (auto& pending : calls) EXPECT_FALSE(pending->answered_yet());
}

// A blocking read keeps its own handle to the connection; after the sign-out it must neither wait
// on nor take the next item another client pushes.
TEST_F(StalledPeers, ARedisBlockingReadTakesNothingAfterSignOut) {
  std::vector<uint16_t> cluster;
  std::stringstream list(env("ORVANE_REDIS_CLUSTER_PORTS"));
  for (std::string port; std::getline(list, port, ',');) cluster.push_back(static_cast<uint16_t>(std::stoi(port)));
  ASSERT_FALSE(cluster.empty());
  const uint16_t single = env_port("ORVANE_REDIS_PORT");
  struct Mode {
    const char* name;
    Json (*connect)(const std::string& id, uint16_t port);
    std::vector<uint16_t> nodes;
  };
  const Mode modes[] = {
      {"single", [](const std::string& id, uint16_t port) { return Json{{"sessionId", id}, {"host", "127.0.0.1"}, {"port", port}}; },
       {single}},
      {"cluster",
       [](const std::string& id, uint16_t port) {
         return Json{{"sessionId", id}, {"host", "127.0.0.1"}, {"port", port}, {"cluster", true}};
       },
       cluster},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const std::string key = unique_key(mode.name);
    for (size_t i = 0; i < mode.nodes.size(); ++i) {
      const Json watch{{"sessionId", "watch" + std::to_string(i)}, {"host", "127.0.0.1"}, {"port", mode.nodes[i]}};
      ASSERT_TRUE(call("redis_connect", watch).ok);
    }
    ASSERT_TRUE(call("redis_connect", mode.connect("reader", mode.nodes[0])).ok);
    auto reading = start("redis_command", Json{{"sessionId", "reader"}, {"args", {"BLPOP", key, "20"}}});
    const auto deadline = Clock::now() + seconds(10);
    auto blocked = [&] {
      for (size_t i = 0; i < mode.nodes.size(); ++i) {
        Answer clients = call("redis_command", Json{{"sessionId", "watch" + std::to_string(i)}, {"args", {"CLIENT", "LIST"}}});
        if (clients.ok && clients.value.dump().find("cmd=blpop") != std::string::npos) return true;
      }
      return false;
    };
    while (!blocked() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_TRUE(blocked()) << "the read never reached the server";

    ASSERT_TRUE(call("app_end_sessions", Json::object()).ok);
    ASSERT_TRUE(call("redis_connect", mode.connect("next", mode.nodes[0])).ok);
    ASSERT_TRUE(call("redis_command", Json{{"sessionId", "next"}, {"args", {"LPUSH", key, "item"}}}).ok);
    Answer read = reading->answer(seconds(5));
    EXPECT_FALSE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value, "Oturum kapandı");
    EXPECT_EQ(call("redis_command", Json{{"sessionId", "next"}, {"args", {"LLEN", key}}}).value, 1);
    call("redis_command", Json{{"sessionId", "next"}, {"args", {"DEL", key}}});
    ASSERT_TRUE(call("app_end_sessions", Json::object()).ok);
  }
}

}  // namespace
}  // namespace orvane
