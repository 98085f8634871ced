// Signing out ends every session of the user in the back end, those still opening included,
// against the real servers. Each session goes through a relay, so the test sees from outside the
// program whether a connection of the user is still held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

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

// A missing or empty variable records a non-fatal failure and still returns a string, so the
// argument builders keep going and the test fails with a hint instead of dereferencing null.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') ADD_FAILURE() << name << " not set: start scripts/test-servers";
  return value ? value : "";
}
// atoi gives 0 for an empty or non-numeric value, and the cast keeps only the low 16 bits, so a
// bad variable yields a wrong port rather than an error.
uint16_t env_port(const char* name) { return static_cast<uint16_t>(std::atoi(env(name).c_str())); }

// Host keys are trusted on first use into the data folder: a fresh one per run.
class ScratchApp : public testing::FakeApp {
 public:
  ScratchApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-signout-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, which is why the
    // pattern is a mutable string passed through data().
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  // Errors are swallowed so that cleaning up the per-run folder never throws from a destructor.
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
  // Builds the open arguments for a session with the given id, reached through the given relay
  // port.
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
  // The context refers to app_, states_ and runtime_, which are declared before dispatcher_ and so
  // are built first.
  SignOutTest() : dispatcher_(command_table(), CommandContext{app_, states_, runtime_}) {}

  std::unique_ptr<PendingCall> start(const std::string& name, Json args) {
    auto pending = std::make_unique<PendingCall>(name, std::move(args));
    // EXPECT rather than ASSERT: a declined name marks the test failed but still hands back the
    // pending call.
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
    // open_relay carries a session that finished opening; opening_relay holds its accepted
    // connection, so that open stays in progress until release.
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
    // Makes sure the held open actually reached the relay before sign-out begins, so the test
    // really covers an open in flight.
    ASSERT_TRUE(h.opening_relay->wait_accepted(1)) << kind.name;
    held.push_back(std::move(h));
  }
  // Four means one per kind: only the finished opens are in the stores, while the held ones are
  // still in progress.
  ASSERT_EQ(sessions_held(), 4u);

  Answer ended = start("app_end_sessions", Json::object())->answer(std::chrono::seconds(30));
  ASSERT_TRUE(ended.ok) << ended.value.dump();
  // The stores must be empty as soon as the call answers, not at some later point.
  EXPECT_EQ(sessions_held(), 0u);

  for (size_t i = 0; i < held.size(); ++i) {
    // Letting the held open finish only now shows that it cannot register a session after
    // sign-out; it must fail with the fixed closed-session text instead.
    held[i].opening_relay->release();
    Answer late = held[i].opening->answer(std::chrono::seconds(30));
    EXPECT_FALSE(late.ok) << kKinds[i].name;
    EXPECT_EQ(late.value, "Oturum kapandı") << kKinds[i].name;
  }
  EXPECT_EQ(sessions_held(), 0u);
  for (size_t i = 0; i < held.size(); ++i) {
    // Checked from the relay's side: every connection of both sessions of each kind, including the
    // one released late, must have been closed by the program.
    EXPECT_TRUE(held[i].open_relay->wait_all_closed()) << kKinds[i].name << " still open";
    EXPECT_TRUE(held[i].opening_relay->wait_all_closed()) << kKinds[i].name << " opening still open";
  }

  // The next user's sessions are theirs to keep.
  HeldRelay next(env_port("ORVANE_PG_PORT"));
  // A session opened after sign-out must work and stay registered; closing it afterwards leaves
  // the stores empty again.
  Answer b = start("db_connect", db_args(next.port(), "b"))->answer(std::chrono::seconds(30));
  EXPECT_TRUE(b.ok) << b.value.dump();
  EXPECT_EQ(states_.db.sessions.size(), 1u);
  EXPECT_TRUE(start("db_close", Json{{"sessionId", "b"}})->answer(std::chrono::seconds(30)).ok);
}

// A database session that sleeps in a statement that then writes a row, and how another session
// sees it running.
struct Sleeper {
  const char* engine;
  Json (*args)(const std::string& id);
  const char* sleep;  // writes into signout_rows
  // One row, column `n`: how many of `sleep` the server runs for others (the program may wrap a
  // statement in its own).
  const char* running;
};

const Sleeper kSleepers[] = {
    {"postgresql",
     [](const std::string& id) { return db_args(env_port("ORVANE_PG_PORT"), id); },
     "INSERT INTO signout_rows SELECT 1 FROM pg_sleep(20)",
     "SELECT count(*) AS n FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state = 'active' "
     "AND query LIKE '%INTO signout_rows%'"},
    {"mariadb",
     [](const std::string& id) {
       return Json{{"sessionId", id}, {"dbType", "mariadb"}, {"host", "127.0.0.1"},
                   {"port", env_port("ORVANE_MYSQL_PORT")}, {"database", env("ORVANE_MYSQL_DB")},
                   {"username", env("ORVANE_MYSQL_USER")}, {"password", env("ORVANE_MYSQL_PASSWORD")}};
     },
     "INSERT INTO signout_rows SELECT SLEEP(20)",
     "SELECT count(*) AS n FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
     "AND INFO LIKE '%INTO signout_rows%'"},
};

// Checks done, then the deadline, then sleeps 10 ms. A condition that is already true returns at
// once, and false is returned only once the timeout has passed.
template <class Done>
bool wait_until(Done done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(SignOutTest, ARunningStatementIsStoppedAndASessionOpenedMeanwhileStays) {
  const uint16_t ssh_port = env_port("ORVANE_SSH_PORT");
  for (const Sleeper& sleeper : kSleepers) {
    SCOPED_TRACE(sleeper.engine);
    for (const char* id : {"slow", "watch"}) {
      Answer opened = start("db_connect", sleeper.args(id))->answer(std::chrono::seconds(30));
      ASSERT_TRUE(opened.ok) << opened.value.dump();
    }
    ASSERT_TRUE(start("sftp_connect", ssh_args(ssh_port, "files"))->answer(std::chrono::seconds(30)).ok);
    // The first row of `sql`'s answer on `session`, column `n`, as a number (-1: no answer).
    auto count = [&](const char* session, const std::string& sql) -> int64_t {
      Answer seen = start("db_query", Json{{"sessionId", session}, {"sql", sql}})->answer();
      // Query rows come back as JSON text, so a failure or an answer without text both read as -1,
      // which fails both the greater-than-zero and the equals-zero checks.
      if (!seen.ok || !seen.json_text) return -1;
      const Json rows = Json::parse(*seen.json_text)["rows"];
      if (rows.empty()) return -1;
      const Json& n = rows[0]["n"];
      // The server may send the count as a string or as a number; both become an int64.
      return n.is_string() ? std::stoll(n.get<std::string>()) : n.get<int64_t>();
    };
    // Run on the watch session: the table must exist and be empty, so that any row written would
    // show up in the final count.
    for (const char* setup : {"CREATE TABLE IF NOT EXISTS signout_rows (n int)", "DELETE FROM signout_rows"})
      ASSERT_TRUE(start("db_query", Json{{"sessionId", "watch"}, {"sql", setup}})->answer().ok) << setup;
    // Started without waiting for it: on the server the statement sleeps 20 seconds before its
    // insert happens.
    auto sleeping = start("db_query", Json{{"sessionId", "slow"}, {"sql", sleeper.sleep}});
    // Sign-out must not begin before the statement is really executing on the server, or stopping
    // it would prove nothing.
    ASSERT_TRUE(wait_until([&] { return count("watch", sleeper.running) > 0; })) << "the statement never ran";

    // The mark lets the test wait until the sftp generation reports it ended, and only then open
    // the next user's session while app_end_sessions is still running.
    const SessionGeneration::Mark before = states_.sftp.generation.mark();
    const auto signing_out = std::chrono::steady_clock::now();
    auto ending = start("app_end_sessions", Json::object());
    ASSERT_TRUE(wait_until([&] { return states_.sftp.generation.ended(before); }));
    auto next = start("sftp_connect", ssh_args(ssh_port, "next"));  // the next user's
    Answer ended = ending->answer(std::chrono::seconds(30));
    ASSERT_TRUE(ended.ok) << ended.value.dump();
    // Far below the 20-second sleep, so sign-out must have stopped the statement rather than
    // waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - signing_out, std::chrono::seconds(8));
    EXPECT_FALSE(sleeping->answer(std::chrono::seconds(30)).ok);
    // Stopped on the server too: gone from its running statements, its row never written.
    ASSERT_TRUE(start("db_connect", sleeper.args("check"))->answer(std::chrono::seconds(30)).ok);
    // Asked from a fresh session, because slow and watch were both ended by the sign-out.
    EXPECT_TRUE(wait_until([&] { return count("check", sleeper.running) == 0; }, std::chrono::seconds(3)))
        << "still running on the server";
    // Zero rows shows the insert was cancelled on the server, not just abandoned by the client.
    EXPECT_EQ(count("check", "SELECT count(*) AS n FROM signout_rows"), 0);
    ASSERT_TRUE(start("db_close", Json{{"sessionId", "check"}})->answer(std::chrono::seconds(30)).ok);

    Answer opened = next->answer(std::chrono::seconds(30));
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    Answer used = start("sftp_realpath", Json{{"sessionId", "next"}, {"path", "."}})->answer(std::chrono::seconds(30));
    EXPECT_TRUE(used.ok) << used.value.dump();
    // Only the session opened during sign-out survives; the check session was closed just before.
    EXPECT_EQ(sessions_held(), 1u);
    EXPECT_TRUE(start("sftp_close", Json{{"sessionId", "next"}})->answer(std::chrono::seconds(30)).ok);
  }
}

TEST_F(SignOutTest, ARunningDownloadStopsAndLeavesNoPartFile) {
  // At 256 KiB/s the download would run half a minute longer.
  HeldRelay slow(env_port("ORVANE_SSH_PORT"), /*held=*/false, 256 * 1024);
  ASSERT_TRUE(start("sftp_connect", ssh_args(slow.port(), "files"))->answer(std::chrono::seconds(30)).ok);
  const std::filesystem::path remote =
      std::filesystem::path(env("ORVANE_SSH_HOME")) / ("signout-" + std::to_string(std::random_device()()));
  // 8 << 20 bytes is 8 MiB, which takes about 32 seconds at the relay's 256 KiB/s; the random
  // suffix keeps runs apart in the shared home folder.
  std::ofstream(remote, std::ios::binary) << std::string(8 << 20, 'x');
  const std::filesystem::path into = app_.data_dir() / "downloads";
  std::filesystem::create_directory(into);
  auto download = start("sftp_download", Json{{"sessionId", "files"}, {"remotePath", remote.string()},
                                              {"localPath", (into / "big").string()}});
  // Anything appearing in the target folder shows that the transfer has begun writing locally.
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::is_empty(into); })) << "the download never began";

  ASSERT_TRUE(start("app_end_sessions", Json::object())->answer(std::chrono::seconds(30)).ok);
  Answer stopped = download->answer(std::chrono::seconds(10));
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.value, "Oturum kapandı");
  // An empty folder shows that the stopped transfer removed what it had written, instead of only
  // halting.
  EXPECT_TRUE(std::filesystem::is_empty(into));
  EXPECT_TRUE(slow.wait_all_closed());
  std::filesystem::remove(remote);
}

TEST_F(SignOutTest, WithNothingOpenItAnswersAtOnce) {
  // No explicit timeout is passed here, unlike the other sign-out calls.
  EXPECT_TRUE(start("app_end_sessions", Json::object())->answer().ok);
  EXPECT_EQ(sessions_held(), 0u);
}

}  // namespace
}  // namespace orvane
