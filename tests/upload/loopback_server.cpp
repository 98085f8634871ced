/*
 * Runs the test HTTP server. The constructor binds a kernel-chosen loopback port and starts one
 * thread that accepts connections one at a time. For each request, handle() reads the head, parses
 * it, reads the body by Content-Length, records the request under mutex_ and signals arrived_.
 * Depending on the behaviour it then waits for a release or for shutdown before sending the fixed
 * reply. The destructor sets stopping_, wakes every waiter, shuts the listener to unblock accept,
 * and joins the thread before closing the socket.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::testing {
namespace {

// Appends up to 64 KiB. It returns false on end of stream, on an error, or when the 10 second
// receive timeout set in handle() expires.
bool read_more(int fd, std::string& buffer) {
  char chunk[64 * 1024];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; on any
    // error the rest of the reply is dropped.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Expects the head to end with CRLF, so the last header line keeps its terminator. For "GET /a
// HTTP/1.1\r\nHost: x\r\n" this gives method GET, target /a and one header (Host, x). Leading
// spaces are stripped from values, but trailing ones stay.
RecordedRequest parse_head(std::string_view head) {
  RecordedRequest request;
  size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const size_t first_space = request_line.find(' ');
  const size_t second_space = request_line.find(' ', first_space + 1);
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first so that a name that is only a prefix does not match; the first
    // match in sending order wins.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer(Reply reply, Behaviour behaviour)
    : reply_(std::move(reply)), behaviour_(behaviour) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The zero-filled sin_port asks the kernel for any free port, which getsockname then reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the loopback server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts only after port_ and the listener are ready, since serve() uses them
  // straight away.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  {
    // stopping_ is set under mutex_ so a handler checking its wait predicate cannot miss the
    // change between the check and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
  thread_.join();
  ::close(listener_);
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::wait_for_requests(size_t count, std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; the result is false only when the time runs out
  // first.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::release() {
  {
    std::lock_guard lock(mutex_);
    // A counter rather than a flag, so a release made before its request arrives is not lost and
    // each release frees exactly one answer.
    ++released_;
  }
  stopped_.notify_all();
}

void LoopbackServer::serve() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept, as after the destructor's shutdown, loops back to test stopping_.
    if (client < 0) continue;
    // Counts every accepted connection, including ones that close before sending a full request.
    ++connections_;
    while (handle(client) && behaviour_ == Behaviour::kKeepAlive) {
    }
    ::close(client);
  }
}

bool LoopbackServer::handle(int client) {
  // Without the timeout a client that stops sending would block the only serving thread for good.
  timeval timeout{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string buffer;
  size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(client, buffer)) return false;
  }
  // head_end + 2 keeps the CRLF of the last header line, which parse_head needs.
  RecordedRequest request = parse_head(std::string_view(buffer).substr(0, head_end + 2));
  // The head alone is recorded, with no body, and the connection is held until the destructor
  // without any answer.
  if (behaviour_ == Behaviour::kStallAfterHeaders) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    arrived_.notify_all();
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_.load(); });
    return false;
  }
  // A missing Content-Length counts as 0. Body bytes that arrived with the head stay in the buffer
  // after the erase, and a body cut short by the peer is still recorded as received.
  const size_t length = std::stoull(request.header("Content-Length").value_or("0"));
  buffer.erase(0, head_end + 4);
  while (buffer.size() < length) {
    if (!read_more(client, buffer)) break;
  }
  request.body = std::move(buffer);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  arrived_.notify_all();
  if (behaviour_ == Behaviour::kAnswerWhenReleased) {
    std::unique_lock lock(mutex_);
    // Waits until releases outnumber answers, so each release answers one held request in arrival
    // order.
    stopped_.wait(lock, [this] { return stopping_.load() || released_ > answered_; });
    if (stopping_) return false;
    ++answered_;
  }
  // Only keep-alive replies leave out Connection: close and loop for another request on the same
  // socket.
  const bool keep = behaviour_ == Behaviour::kKeepAlive;
  send_all(client, "HTTP/1.1 " + std::to_string(reply_.status) +
                       " Reply\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(reply_.body.size()) +
                       (keep ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + reply_.body);
  return true;
}

}  // namespace orvane::testing
