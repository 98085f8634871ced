#pragma once
// HTTP/1.1 servers on 127.0.0.1 for the fetch tests: each connection is served on a thread of
// its own by a handler that reads the request and writes whatever answer the test needs, so tests
// can also stall, stream without end or cut a connection. Every answer closes its connection.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // any case
};

// One accepted connection, as its handler sees it.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // Reads one request with its Content-Length body; empty when the peer sent none.
  std::optional<ReceivedRequest> read_request();
  // Writes a complete answer: status line, the headers, Content-Length and the body.
  void respond(int status, std::string_view reason,
               const std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view body = {});
  // False once the peer is gone.
  bool write(std::string_view bytes);
  // Blocks until the peer closes the connection, discarding whatever it sends.
  void wait_for_close();

 private:
  int fd_;
  std::string pending_;  // read beyond the last request
};

class LoopbackServer {
 public:
  using Handler = std::function<void(Connection&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;

  // Handlers call this for each request they read, so tests can look at them afterwards.
  void record(const ReceivedRequest& request);
  std::vector<ReceivedRequest> requests() const;
  // Counts handlers that returned; tests wait for it to know a connection is over.
  void wait_for_finished_connections(size_t count);

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable finished_changed_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> connection_fds_;
  std::vector<std::thread> connection_threads_;
  size_t finished_ = 0;
  std::thread accept_thread_;
};

// A listening socket that never accepts: a client that connects is left in its backlog, where
// `pending_connections` finds it.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  size_t pending_connections();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace orvane::testing
