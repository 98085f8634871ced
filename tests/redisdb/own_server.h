#pragma once
// A plain Redis node of one test's own, started by scripts/servers/redis in a fresh folder, for
// what would disturb the tests beside it on the shared servers: stopping, killing or restarting
// the server, and idle time-outs. Its data lives in memory only, so a restart starts empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/shell_output.h"

namespace orvane::testing {

class OwnRedis {
 public:
  OwnRedis() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-redis-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const std::string printed = shell_output(script() + " start " + folder_.string());
    const std::string name = "ORVANE_REDIS_PORT=";
    const size_t at = printed.find(name);
    if (at != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(printed.substr(at + name.size())));
    EXPECT_NE(port_, 0) << "scripts/servers/redis did not start: " << printed;
  }
  ~OwnRedis() {
    shell_output(script() + " stop " + folder_.string());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  OwnRedis(const OwnRedis&) = delete;
  OwnRedis& operator=(const OwnRedis&) = delete;

  uint16_t port() const { return port_; }

  // redis-cli's answer to one command on a connection of its own, in database `db`.
  std::string cli(const std::string& args, int db = 0) const {
    std::string out = shell_output("redis-cli -p " + std::to_string(port_) + " -n " + std::to_string(db) + " " + args + " 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Stops the server as an operator does (SHUTDOWN NOSAVE) and waits until it is gone.
  void stop() {
    cli("SHUTDOWN NOSAVE");
    wait_for([&] { return cli("PING") != "PONG"; });
  }
  // Ends the server at once, in the middle of whatever it runs.
  void kill() {
    std::ifstream pidfile(folder_ / "plain" / "redis.pid");
    int pid = 0;
    pidfile >> pid;
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    wait_for([&] { return cli("PING") != "PONG"; });
  }
  // Starts the stopped server again on its port, with its configuration.
  void start() {
    shell_output("redis-server " + (folder_ / "plain" / "redis.conf").string());
    wait_for([&] { return cli("PING") == "PONG"; });
  }

 private:
  static std::string script() { return std::string(ORVANE_SOURCE_DIR) + "/scripts/servers/redis"; }

  template <class Done>
  static void wait_for(Done done) {
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(done());
  }

  std::filesystem::path folder_;
  uint16_t port_ = 0;
};

}  // namespace orvane::testing
