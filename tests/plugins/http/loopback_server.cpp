#include "loopback_server.h"
#include "core/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orvane::testing {
namespace {

// A socket listening on 127.0.0.1 at a port the system picks.
int listen_on_loopback(uint16_t& port) {
  // Binding a zeroed address with port 0 lets the system choose the port, which getsockname then
  // reads back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The descriptor is closed before throwing on any failed step, so a failed setup keeps no socket
  // open.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string loopback_url(uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equals_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<ReceivedRequest> Connection::read_request() {
  char buffer[64 * 1024];
  size_t end;
  // Reads until the blank line that ends the head; bytes past it stay in pending_ for the body or
  // the next request, and a peer closing before a full head yields nullopt.
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  ReceivedRequest request;
  const std::string head = pending_.substr(0, end);
  // Drops the head together with its four-byte CRLFCRLF terminator.
  pending_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // The target lies between the first and the last space, so "GET /a HTTP/1.1" gives method "GET"
  // and target "/a", and the version is dropped.
  const size_t first = request_line.find(' '), second = request_line.rfind(' ');
  request.method = request_line.substr(0, first);
  request.target = request_line.substr(first + 1, second - first - 1);
  // The last header line has no trailing CRLF because the terminator was cut off, so find returns
  // npos and substr takes the rest.
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const size_t colon = line.find(':');
    // Lines without a colon are skipped rather than rejected.
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // Only leading spaces are trimmed; trailing spaces and the name's case are kept as sent.
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  // A missing Content-Length means an empty body; std::stoul throws on a value that is not a
  // number.
  const size_t length = std::stoul(request.header("content-length").value_or("0"));
  // Part or all of the body may already sit in pending_ from the reads for the head.
  while (pending_.size() < length) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  request.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return request;
}

void Connection::respond(int status, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // Content-Length always comes from the body and every answer closes the connection; the body is
  // skipped if the head could not be written.
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (write(head)) write(body);
}

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE, and the loop
    // resends whatever a partial send left.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Connection::wait_for_close() {
  char buffer[4096];
  while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
  }
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_on_loopback(port_);
  // The thread starts only after listen_fd_ and port_ are set, so url() works as soon as the
  // constructor returns.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown makes accept4 fail and end accept_loop; joining it first guarantees no connection
  // is added while the lists are walked below.
  accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting each socket wakes handlers blocked in recv so the joins below can finish.
    for (const int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : connection_threads_) thread.join();
  // Descriptors are closed only after every handler thread has joined, so none can be reused while
  // a handler still holds it.
  for (const int fd : connection_fds_) ::close(fd);
  ::close(listen_fd_);
}

void LoopbackServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The new thread's own lock of mutex_ waits until this iteration releases it.
    std::lock_guard lock(mutex_);
    connection_fds_.push_back(fd);
    connection_threads_.emplace_back([this, fd] {
      Connection connection(fd);
      handler_(connection);
      ::shutdown(fd, SHUT_WR);
      std::lock_guard lock(mutex_);
      ++finished_;
      finished_changed_.notify_all();
    });
  }
}

std::string LoopbackServer::url(std::string_view path) const { return loopback_url(port_, path); }

void LoopbackServer::record(const ReceivedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::wait_for_finished_connections(size_t count) {
  std::unique_lock lock(mutex_);
  // The count is cumulative over all connections; waiting longer than 10 s throws.
  if (!finished_changed_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return finished_ >= count; })) {
    throw std::runtime_error("the server's connections did not end");
  }
}

// Non-blocking, so accept4 in pending_connections returns -1 once the backlog is empty instead of
// blocking.
SilentListener::SilentListener() {
  fd_ = listen_on_loopback(port_);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

SilentListener::~SilentListener() { ::close(fd_); }

std::string SilentListener::url(std::string_view path) const { return loopback_url(port_, path); }

// Accepts and closes each queued connection and returns how many there were; a later call counts
// only connections that arrived since.
size_t SilentListener::pending_connections() {
  size_t count = 0;
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return count;
    ::close(fd);
    ++count;
  }
}

}  // namespace orvane::testing
