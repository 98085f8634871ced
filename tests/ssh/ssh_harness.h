#pragma once
// What the SSH and SFTP tests share: the test server's details from the environment (a missing
// variable fails the test, naming the script that sets it), a scratch folder, an App whose data
// directory is that folder and whose events a test can wait for, and a way to run one command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/command_error.h"
#include "support/fake_app.h"

namespace orvane::testing {

// The value of a variable the test-server harness sets; fails the calling test when missing.
inline std::string server_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " not set: start scripts/test-servers (scripts/servers/sshd)";
    return {};
  }
  return value;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-ssh-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class EventApp : public FakeApp {
 public:
  explicit EventApp(std::filesystem::path data) : data_(std::move(data)) {}
  std::filesystem::path data_dir() const override { return data_; }

  void emit(const std::string& event, const Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      if (on_emit) on_emit(event, payload);
      log_.emplace_back(event, payload);
    }
    signal_.notify_all();
  }

  // Waits until `done` holds over the events so far.
  bool wait(const std::function<bool(const std::vector<std::pair<std::string, Json>>&)>& done,
            std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return signal_.wait_for(lock, timeout, [&] { return done(log_); });
  }
  std::vector<std::pair<std::string, Json>> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Runs inside emit, under the log's lock.
  std::function<void(const std::string&, const Json&)> on_emit;

 private:
  std::filesystem::path data_;
  std::mutex mutex_;
  std::condition_variable signal_;
  std::vector<std::pair<std::string, Json>> log_;
};

// A command's answer: its JSON value, or its error text.
struct Outcome {
  bool ok = false;
  Json value;
  std::string error;
};

template <class State>
Outcome run_command(Task<Json> (*body)(Call, FeatureContext<State>), Json args, App& app,
                    Runtime& runtime, State& state) {
  Call call{"test", std::move(args), {}, {}, Responder([](Answer) {})};
  auto future = boost::asio::co_spawn(runtime.io(),
                                      body(std::move(call), FeatureContext<State>{app, runtime, state}),
                                      boost::asio::use_future);
  try {
    return {true, future.get(), {}};
  } catch (const CommandError& e) {
    return {false, nullptr, e.what()};
  }
}

inline Json login_args() {
  return Json{{"host", server_env("ORVANE_SSH_HOST")},
              {"port", std::atoi(server_env("ORVANE_SSH_PORT").c_str())},
              {"username", server_env("ORVANE_SSH_USER")},
              {"password", server_env("ORVANE_SSH_PASSWORD")}};
}

}  // namespace orvane::testing
