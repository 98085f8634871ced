#pragma once
// An App that records what commands asked of it, for tests without a window.
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "core/app.h"

namespace orvane::testing {

class FakeApp : public App {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(event, payload);
  }
  std::filesystem::path data_dir() const override { return "/tmp/orvane-test/data"; }
  std::filesystem::path cache_dir() const override { return "/tmp/orvane-test/cache"; }
  void show_main() override { ++shows; }
  void exit(int status) override { exit_status = status; }
  void restart() override { restarted = true; }
  // What was emitted so far, safe to read while other threads still emit.
  std::vector<std::pair<std::string, Json>> emitted() {
    std::lock_guard lock(mutex_);
    return events;
  }

  std::vector<std::pair<std::string, Json>> events;
  int shows = 0;
  int exit_status = -1;
  bool restarted = false;

 private:
  std::mutex mutex_;
};

}  // namespace orvane::testing
