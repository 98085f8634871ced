#include "fake_service.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  char pattern[] = "/tmp/orvane-fake-url-XXXXXX";
  int fd = ::mkstemp(pattern);
  ::close(fd);
  std::string url_file = pattern;
  ::unlink(url_file.c_str());
  pid_ = ::fork();
  if (pid_ == 0) {
    std::string main = std::string(ORVANE_SOURCE_DIR) + "/tests/fake-service/main.js";
    ::execlp("node", "node", main.c_str(), "--port", "0", "--url-file", url_file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The service writes its address once it listens.
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(url_file);
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) {
      url_ = line;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::unlink(url_file.c_str());
  if (url_.empty()) throw std::runtime_error("the fake service did not start (is node installed?)");
}

FakeService::~FakeService() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::pair<long, Json> FakeService::call(const std::string& method, const std::string& path, const Json& body,
                                        const std::string& token) {
  auto client = std::get<SyncClient>(SyncClient::build(token, SyncConfig{}));
  HttpResult result;
  if (method == "GET") result = client.get(url_ + path);
  else if (method == "PUT") result = client.put_json(url_ + path, body);
  else if (method == "DELETE") {
    // Only the failure list is deleted through here.
    result = client.post_empty(url_ + "/__control/failures/clear");
  } else if (body.is_null()) result = client.post_empty(url_ + path);
  else result = client.post_json(url_ + path, body);
  if (auto* e = std::get_if<std::string>(&result)) throw std::runtime_error(*e);
  const auto& r = std::get<HttpResponse>(result);
  Json parsed = nullptr;
  try {
    parsed = Json::parse(r.body);
  } catch (...) {
  }
  return {r.status, parsed};
}

void FakeService::reset() { call("POST", "/__control/reset"); }

std::string FakeService::user(const std::string& name) {
  return call("POST", "/__control/sync/users", Json{{"username", name}}).second["token"].get<std::string>();
}

void FakeService::fail(const Json& rule) { call("POST", "/__control/failures", rule); }

void FakeService::clear_failures() { call("POST", "/__control/sync/failures/clear"); }

Json FakeService::state() { return call("GET", "/__control/sync/state").second; }

}  // namespace orvane::sync::testing
