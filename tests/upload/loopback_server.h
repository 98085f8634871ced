#pragma once
// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 that records every request exactly as
// it arrived and answers with a fixed reply.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The first header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
};

struct ServerReply {
  int status = 200;
  std::string body = "{\"ok\":true}";
};

class LoopbackServer {
 public:
  using Reply = ServerReply;
  enum class Behaviour {
    kAnswer,             // read the whole request, then answer
    kStallAfterHeaders,  // read the request head, then stop reading until the server stops
    kAnswerWhenReleased,  // read the whole request, then answer once release() lets it
    kKeepAlive,  // answer each request and keep the connection open for the next one
  };

  explicit LoopbackServer(Reply reply = {}, Behaviour behaviour = Behaviour::kAnswer);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  int connections() const { return connections_.load(); }
  std::vector<RecordedRequest> requests() const;
  // Until `count` requests have arrived (whole, or their heads when stalling); false on time-out.
  bool wait_for_requests(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10));
  // Lets one held request be answered (kAnswerWhenReleased).
  void release();

 private:
  void serve();
  // One request of `client`; false when the connection is done with.
  bool handle(int client);

  Reply reply_;
  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<RecordedRequest> requests_;
  std::condition_variable arrived_;
  size_t released_ = 0;
  size_t answered_ = 0;
  std::thread thread_;
};

}  // namespace orvane::testing
