#pragma once
// The fake online service (tests/fake-service) on loopback, started once per test program.
#include <string>

#include "core/json.h"

namespace orvane::sync::testing {

class FakeService {
 public:
  // Starts the service the first time; later calls answer the running one.
  static FakeService& get();
  ~FakeService();

  const std::string& url() const { return url_; }
  // A control or API call; answers the status and the body read as JSON (null when not JSON).
  std::pair<long, Json> call(const std::string& method, const std::string& path, const Json& body = nullptr,
                             const std::string& token = "");
  void reset();
  // A new user; answers its token.
  std::string user(const std::string& name);
  // {path, status?, drop?, delayMs?, truncate?, times?, method?}
  void fail(const Json& rule);
  void clear_failures();
  Json state();

 private:
  FakeService();
  std::string url_;
  int pid_ = -1;
};

}  // namespace orvane::sync::testing
