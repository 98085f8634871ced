/*
 * Gives tests one shared handle on a fake sync service, whose base address comes from the
 * environment, and wraps its control endpoints. Every helper goes through call. call builds a
 * SyncClient for the token and picks GET, PUT, an empty POST or a JSON POST by method and body.
 * user makes names unique so tests sharing the service never collide. fail and clear_failures bind
 * injected failures to a single token.
 */
#include "fake_service.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "sync/client.h"
#include "temp_dir.h"

namespace orvane::sync::testing {

FakeService& FakeService::get() {
  static FakeService service;
  return service;
}

FakeService::FakeService() {
  const char* url = std::getenv("ORVANE_SYNC_FAKE_URL");
  // An empty value counts as unset, so a blank variable fails here instead of yielding relative
  // URLs.
  if (!url || !*url)
    throw std::runtime_error(
        "ORVANE_SYNC_FAKE_URL not set: start scripts/test-servers (server sync-fake)");
  url_ = url;
}

std::pair<long, Json> FakeService::call(const std::string& method, const std::string& path,
                                        const Json& body, const std::string& token) {
  auto client = std::get<SyncClient>(SyncClient::build(token, SyncConfig{}));
  HttpResult result;
  if (method == "GET")
    result = client.get(url_ + path);
  else if (method == "PUT")
    result = client.put_json(url_ + path, body);
  else if (body.is_null())
    result = client.post_empty(url_ + path);
  else
    result = client.post_json(url_ + path, body);
  // Only a transport failure throws; an HTTP error status comes back to the caller with its body.
  if (auto* e = std::get_if<std::string>(&result)) throw std::runtime_error(*e);
  const auto& r = std::get<HttpResponse>(result);
  // A body that is not JSON leaves parsed null instead of failing the call.
  Json parsed = nullptr;
  try {
    parsed = Json::parse(r.body);
  } catch (...) {
  }
  return {r.status, parsed};
}

std::pair<std::string, std::string> FakeService::user(const std::string& name) {
  static std::atomic<int> counter{0};
  const std::string unique =
      name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  auto [status, answer] = call("POST", "/__control/sync/users", Json{{"username", unique}});
  if (status != 200) throw std::runtime_error("the fake service refused a user: " + answer.dump());
  return {unique, answer["token"].get<std::string>()};
}

void FakeService::fail(Json rule, const std::string& token) {
  rule["token"] = token;
  call("POST", "/__control/failures", rule);
}

void FakeService::clear_failures(const std::string& token) {
  call("POST", "/__control/sync/failures/clear", Json{{"token", token}});
}

Json FakeService::state() { return call("GET", "/__control/sync/state").second; }

}  // namespace orvane::sync::testing
