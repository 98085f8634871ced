#pragma once
// The fake online service (tests/fake-service) on loopback, started once for all tests by
// scripts/test-servers (server "sync-fake"), which gives its address in ORVANE_SYNC_FAKE_URL.
// Tests share it: each uses users of its own and binds its injected failures to their tokens.
#include <string>

#include "core/json.h"

namespace orvane::sync::testing {

class FakeService {
 public:
  static FakeService& get();

  const std::string& url() const { return url_; }
  // A control or API call; answers the status and the body read as JSON (null when not JSON).
  std::pair<long, Json> call(const std::string& method, const std::string& path,
                             const Json& body = nullptr, const std::string& token = "");
  // A new user whose name starts with `name` and is unique to this test; answers {username, token}.
  std::pair<std::string, std::string> user(const std::string& name);
  // {path, status?, drop?, delayMs?, truncate?, times?, method?}, applied to requests with `token`.
  void fail(Json rule, const std::string& token);
  void clear_failures(const std::string& token);
  Json state();

 private:
  FakeService();
  std::string url_;
};

}  // namespace orvane::sync::testing
