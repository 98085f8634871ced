#pragma once
// Runs database commands through the real dispatcher and command table, against the servers that
// scripts/test-servers started (their addresses come from the environment).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"

namespace orvane::testing {

// The value of an environment variable the server tests need; a missing one fails the test.
inline std::string server_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " not set: start scripts/test-servers";
    return "";
  }
  return value;
}

class DbHarness {
  // First, so that they outlive the sessions in `states`.
  FakeApp app_;
  Runtime runtime_{2, 8};

 public:
  DbHarness() : dispatcher_(command_table(), CommandContext{app_, states, runtime_}) {}
  // As the program quits: the runtime stops first, then the sessions end while the runtime they
  // answer through still exists (a statement still running finishes by posting to it).
  ~DbHarness() { runtime_.stop(); }

  Answer call(const std::string& name, Json args, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    PendingCall pending(name, std::move(args));
    EXPECT_TRUE(dispatcher_.dispatch(pending.call())) << name;
    Answer answer = pending.answer(timeout);
    // An answer written as JSON text is read back (and so checked to be JSON), so that tests look
    // at every answer's value alike; the text stays in `json_text`.
    if (answer.json_text) answer.value = Json::parse(*answer.json_text);
    return answer;
  }
  // A call that must succeed; its value.
  Json ok(const std::string& name, Json args) {
    Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  // A call that must fail; its error text.
  std::string error(const std::string& name, Json args) {
    Answer answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

  ManagedStates states;

 private:
  Dispatcher dispatcher_;
};

struct ServerSettings {
  std::string type, host, user, password, database;
  int port = 0;
  Json connect_args(const std::string& session) const {
    return Json{{"sessionId", session}, {"dbType", type},     {"host", host},
                {"port", port},         {"database", database}, {"username", user},
                {"password", password}};
  }
};

inline ServerSettings postgres_server() {
  ServerSettings s{"postgresql", server_env("ORVANE_PG_HOST"), server_env("ORVANE_PG_USER"),
                   server_env("ORVANE_PG_PASSWORD"), server_env("ORVANE_PG_DB")};
  const std::string port = server_env("ORVANE_PG_PORT");
  s.port = port.empty() ? 0 : std::stoi(port);
  return s;
}

inline ServerSettings mysql_server() {
  ServerSettings s{"mariadb", server_env("ORVANE_MYSQL_HOST"), server_env("ORVANE_MYSQL_USER"),
                   server_env("ORVANE_MYSQL_PASSWORD"), server_env("ORVANE_MYSQL_DB")};
  const std::string port = server_env("ORVANE_MYSQL_PORT");
  s.port = port.empty() ? 0 : std::stoi(port);
  return s;
}

// A test connected as session "s" to the server that `Server` describes, with the query helpers
// that the tests of every engine use.
template <ServerSettings (*Server)()>
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = Server();
    ASSERT_NE(server.port, 0);
    ASSERT_EQ(db.ok("db_connect", server.connect_args("s")), nullptr);
  }
  Json query(const std::string& sql, const std::string& session = "s") {
    return db.ok("db_query", {{"sessionId", session}, {"sql", sql}});
  }
  std::string query_error(const std::string& sql) {
    return db.error("db_query", {{"sessionId", "s"}, {"sql", sql}});
  }

  ServerSettings server;
  DbHarness db;
};

}  // namespace orvane::testing
