// Ending SSH and SFTP work whatever the server or the path to it does: the sign-out and the
// program's quitting never wait on a peer. Everything goes through the real command table, to the
// loopback OpenSSH server through relays that freeze (a path that went dead without closing) or
// to a port where a connect never completes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../ssh/ssh_harness.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/held_relay.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using testing::BlackHole;
using testing::HeldRelay;
using testing::PendingCall;
using testing::ScratchDir;
using testing::server_env;

// Host keys are trusted on first use into a data folder of the test's own; events are dropped.
class QuietApp : public testing::FakeApp {
 public:
  explicit QuietApp(std::filesystem::path data) : data_(std::move(data)) {}
  std::filesystem::path data_dir() const override { return data_; }
  void emit(const std::string&, const Json&) override {}
  void emit_wire(const std::string&, std::string) override {}

 private:
  std::filesystem::path data_;
};

uint16_t ssh_port() { return static_cast<uint16_t>(std::atoi(server_env("ORVANE_SSH_PORT").c_str())); }

Json login(const std::string& id, uint16_t port) {
  return Json{{"sessionId", id}, {"host", "127.0.0.1"}, {"port", port},
              {"username", server_env("ORVANE_SSH_USER")}, {"password", server_env("ORVANE_SSH_PASSWORD")},
              {"cols", 80}, {"rows", 24}};
}

// An ending answers in about two seconds at most, whatever the peer does; the margin is for a
// loaded machine or a sanitizer, far below a wait on the peer (a request time-out of a minute).
constexpr double kEndingBound = 5.0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class SshEndingsTest : public ::testing::Test {
 protected:
  SshEndingsTest()
      : app_(scratch_.path() / "data"),
        states_(std::make_unique<ManagedStates>()),
        dispatcher_(command_table(), CommandContext{app_, *states_, runtime_}) {
    std::filesystem::create_directories(scratch_.path() / "data");
    remote_ = std::filesystem::path(server_env("ORVANE_SSH_HOME")) /
              ("endings-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(remote_);
    const passwd* user = ::getpwnam(server_env("ORVANE_SSH_USER").c_str());
    if (user == nullptr || ::chown(remote_.c_str(), user->pw_uid, user->pw_gid) != 0)
      ADD_FAILURE() << "the test folder cannot be given to the test account";
  }
  ~SshEndingsTest() override {
    quit();
    std::error_code ignored;
    std::filesystem::remove_all(remote_, ignored);
  }

  std::unique_ptr<PendingCall> start(const std::string& name, Json args) {
    auto pending = std::make_unique<PendingCall>(name, std::move(args));
    EXPECT_TRUE(dispatcher_.dispatch(pending->call())) << name;
    return pending;
  }
  Answer run(const std::string& name, Json args) {
    return start(name, std::move(args))->answer(std::chrono::seconds(30));
  }
  // What the program does once its window has closed: the runtime stops, then the states go.
  double quit() {
    const auto started = Clock::now();
    runtime_.stop();
    states_.reset();
    return seconds_since(started);
  }

  ScratchDir scratch_;
  QuietApp app_;
  std::unique_ptr<ManagedStates> states_;
  Runtime runtime_{2, 8};
  Dispatcher dispatcher_;
  std::filesystem::path remote_;
};

TEST_F(SshEndingsTest, ListingsOnAFrozenPathHoldNoSharedThreadAndTheSignOutEndsThem) {
  HeldRelay relay(ssh_port());
  ASSERT_TRUE(run("sftp_connect", login("frozen", relay.port())).ok);
  ASSERT_TRUE(run("sftp_connect", login("direct", ssh_port())).ok);
  relay.freeze();

  std::vector<std::unique_ptr<PendingCall>> listings;
  for (int i = 0; i < 10; ++i)  // more than the shared pool has threads
    listings.push_back(start("sftp_list", Json{{"sessionId", "frozen"}, {"path", remote_.string()}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Another session's commands are answered meanwhile.
  Answer listed = start("sftp_list", Json{{"sessionId", "direct"}, {"path", remote_.string()}})
                      ->answer(std::chrono::seconds(5));
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  Answer made = start("sftp_mkdir", Json{{"sessionId", "direct"}, {"path", (remote_ / "made").string()}})
                    ->answer(std::chrono::seconds(5));
  EXPECT_TRUE(made.ok) << made.value.dump();

  const auto signing_out = Clock::now();
  Answer ended = start("app_end_sessions", Json::object())->answer(std::chrono::seconds(5));
  EXPECT_TRUE(ended.ok) << ended.value.dump();
  for (auto& listing : listings) {
    Answer stopped = listing->answer(std::chrono::seconds(5));
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.value, "Oturum kapandı");
  }
  RecordProperty("sign_out_seconds", std::to_string(seconds_since(signing_out)));
  EXPECT_LT(seconds_since(signing_out), kEndingBound);
}

// An upload stopped by the sign-out removes the part it wrote on the server when it can, but a
// frozen path does not make it wait for that answer: the upload is answered with the sign-out.
TEST_F(SshEndingsTest, AnUploadOnAFrozenPathEndsWithTheSignOut) {
  HeldRelay relay(ssh_port());
  ASSERT_TRUE(run("sftp_connect", login("frozen", relay.port())).ok);
  const std::filesystem::path big = scratch_.path() / "big";
  testing::write_file(big, std::string(64 << 20, 'x'));
  auto upload = start("sftp_upload", Json{{"sessionId", "frozen"}, {"localPath", big.string()},
                                          {"remotePath", (remote_ / "big").string()}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  relay.freeze();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(upload->answered_yet());

  const auto signing_out = Clock::now();
  Answer ended = start("app_end_sessions", Json::object())->answer(std::chrono::seconds(10));
  EXPECT_TRUE(ended.ok) << ended.value.dump();
  Answer stopped = upload->answer(std::chrono::seconds(10));
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.value, "Oturum kapandı");
  RecordProperty("sign_out_seconds", std::to_string(seconds_since(signing_out)));
  EXPECT_LT(seconds_since(signing_out), kEndingBound);
}

// Work of every kind left running on dead paths when the window closes: a terminal and a listing
// and a download on a frozen path, and sessions still opening towards a black hole and towards a
// port that accepts but never speaks.
struct DeadPaths {
  HeldRelay frozen{ssh_port()};
  HeldRelay silent{ssh_port(), /*held=*/true};
  BlackHole hole;
  std::vector<std::unique_ptr<PendingCall>> running;
};

class SshQuitTest : public SshEndingsTest {
 protected:
  void leave_running(DeadPaths& paths) {
    testing::write_file(remote_ / "big", std::string(64 << 20, 'x'));
    ASSERT_TRUE(run("ssh_connect", login("terminal", paths.frozen.port())).ok);
    ASSERT_TRUE(run("sftp_connect", login("files", paths.frozen.port())).ok);
    const std::filesystem::path into = scratch_.path() / "into";
    std::filesystem::create_directory(into);
    paths.running.push_back(start("sftp_download", Json{{"sessionId", "files"}, {"remotePath", (remote_ / "big").string()},
                                                        {"localPath", (into / "big").string()}}));
    ASSERT_TRUE(paths.frozen.wait_accepted(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    paths.frozen.freeze();
    paths.running.push_back(start("sftp_list", Json{{"sessionId", "files"}, {"path", remote_.string()}}));
    // Keystrokes the frozen path never takes.
    EXPECT_TRUE(run("ssh_write", Json{{"sessionId", "terminal"}, {"data", std::string(1 << 20, 'a')}}).ok);
    for (const char* kind : {"ssh_connect", "sftp_connect"}) {
      paths.running.push_back(start(kind, login(std::string("hole-") + kind, paths.hole.port())));
      paths.running.push_back(start(kind, login(std::string("silent-") + kind, paths.silent.port())));
    }
    ASSERT_TRUE(paths.silent.wait_accepted(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& call : paths.running) ASSERT_FALSE(call->answered_yet()) << call->call().name;
  }
};

TEST_F(SshQuitTest, QuittingWaitsForNoPeer) {
  DeadPaths paths;
  leave_running(paths);
  const double quitting = quit();
  RecordProperty("quit_seconds", std::to_string(quitting));
  EXPECT_LT(quitting, kEndingBound);
}

TEST_F(SshQuitTest, TheSignOutAndThenQuittingWaitForNoPeer) {
  DeadPaths paths;
  leave_running(paths);
  const auto signing_out = Clock::now();
  Answer ended = start("app_end_sessions", Json::object())->answer(std::chrono::seconds(10));
  EXPECT_TRUE(ended.ok) << ended.value.dump();
  const double signing_out_took = seconds_since(signing_out);
  const double quitting = quit();
  RecordProperty("sign_out_seconds", std::to_string(signing_out_took));
  RecordProperty("quit_seconds", std::to_string(quitting));
  EXPECT_LT(signing_out_took, kEndingBound);
  EXPECT_LT(quitting, kEndingBound);
}

}  // namespace
}  // namespace orvane
