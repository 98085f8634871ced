// Signing out ends every session of the user in the back end, those still opening included,
// against the real servers. Each session goes through a relay, so the test sees from outside the
// program whether a connection of the user is still held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"
#include "support/held_relay.h"

namespace orvane {
namespace {

using testing::HeldRelay;
using testing::PendingCall;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') ADD_FAILURE() << name << " not set: start scripts/test-servers";
  return value ? value : "";
}
uint16_t env_port(const char* name) { return static_cast<uint16_t>(std::atoi(env(name).c_str())); }

// Host keys are trusted on first use into the data folder: a fresh one per run.
class ScratchApp : public testing::FakeApp {
 public:
  ScratchApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-signout-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~ScratchApp() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path data_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

// One kind of session: how to open it through a relay to its server.
struct Kind {
  const char* name;
  const char* port_variable;
  Json (*args)(uint16_t port, const std::string& id);
};

Json db_args(uint16_t port, const std::string& id) {
  return {{"sessionId", id}, {"dbType", "postgresql"}, {"host", "127.0.0.1"}, {"port", port},
          {"database", env("ORVANE_PG_DB")}, {"username", env("ORVANE_PG_USER")},
          {"password", env("ORVANE_PG_PASSWORD")}};
}
// A database other than 0 makes the open wait for the server's answer to SELECT.
Json redis_args(uint16_t port, const std::string& id) {
  return {{"sessionId", id}, {"host", "127.0.0.1"}, {"port", port}, {"db", 1}};
}
Json ssh_args(uint16_t port, const std::string& id) {
  return {{"sessionId", id}, {"host", "127.0.0.1"}, {"port", port}, {"username", env("ORVANE_SSH_USER")},
          {"password", env("ORVANE_SSH_PASSWORD")}, {"cols", 80}, {"rows", 24}};
}

const Kind kKinds[] = {
    {"db_connect", "ORVANE_PG_PORT", db_args},
    {"redis_connect", "ORVANE_REDIS_PORT", redis_args},
    {"ssh_connect", "ORVANE_SSH_PORT", ssh_args},
    {"sftp_connect", "ORVANE_SSH_PORT", ssh_args},
};

class SignOutTest : public ::testing::Test {
 protected:
  SignOutTest() : dispatcher_(command_table(), CommandContext{app_, states_, runtime_}) {}

  std::unique_ptr<PendingCall> start(const std::string& name, Json args) {
    auto pending = std::make_unique<PendingCall>(name, std::move(args));
    EXPECT_TRUE(dispatcher_.dispatch(pending->call())) << name;
    return pending;
  }
  size_t sessions_held() {
    return states_.db.sessions.size() + states_.redis.sessions.size() + states_.ssh.sessions.size() +
           states_.sftp.sessions.size();
  }

  ScratchApp app_;
  ManagedStates states_;
  Runtime runtime_{2, 8};
  Dispatcher dispatcher_;
};

TEST_F(SignOutTest, EveryOpenAndOpeningSessionEndsAndNoneComesBack) {
  struct Held {
    std::unique_ptr<HeldRelay> open_relay, opening_relay;
    std::unique_ptr<PendingCall> opening;
  };
  std::vector<Held> held;
  for (const Kind& kind : kKinds) {
    Held h;
    h.open_relay = std::make_unique<HeldRelay>(env_port(kind.port_variable));
    h.opening_relay = std::make_unique<HeldRelay>(env_port(kind.port_variable), /*held=*/true);
    Answer opened = start(kind.name, kind.args(h.open_relay->port(), std::string("a-open-") + kind.name))->answer(std::chrono::seconds(30));
    ASSERT_TRUE(opened.ok) << kind.name << ": " << opened.value.dump();
    h.opening = start(kind.name, kind.args(h.opening_relay->port(), std::string("a-opening-") + kind.name));
    ASSERT_TRUE(h.opening_relay->wait_accepted(1)) << kind.name;
    held.push_back(std::move(h));
  }
  ASSERT_EQ(sessions_held(), 4u);

  Answer ended = start("app_end_sessions", Json::object())->answer(std::chrono::seconds(30));
  ASSERT_TRUE(ended.ok) << ended.value.dump();
  EXPECT_EQ(sessions_held(), 0u);

  for (size_t i = 0; i < held.size(); ++i) {
    held[i].opening_relay->release();
    Answer late = held[i].opening->answer(std::chrono::seconds(30));
    EXPECT_FALSE(late.ok) << kKinds[i].name;
    EXPECT_EQ(late.value, "Oturum kapandı") << kKinds[i].name;
  }
  EXPECT_EQ(sessions_held(), 0u);
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_TRUE(held[i].open_relay->wait_all_closed()) << kKinds[i].name << " still open";
    EXPECT_TRUE(held[i].opening_relay->wait_all_closed()) << kKinds[i].name << " opening still open";
  }

  // The next user's sessions are theirs to keep.
  HeldRelay next(env_port("ORVANE_PG_PORT"));
  Answer b = start("db_connect", db_args(next.port(), "b"))->answer(std::chrono::seconds(30));
  EXPECT_TRUE(b.ok) << b.value.dump();
  EXPECT_EQ(states_.db.sessions.size(), 1u);
  EXPECT_TRUE(start("db_close", Json{{"sessionId", "b"}})->answer(std::chrono::seconds(30)).ok);
}

TEST_F(SignOutTest, WithNothingOpenItAnswersAtOnce) {
  EXPECT_TRUE(start("app_end_sessions", Json::object())->answer().ok);
  EXPECT_EQ(sessions_held(), 0u);
}

}  // namespace
}  // namespace orvane
