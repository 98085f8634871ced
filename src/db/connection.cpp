/*
 * Implements the canceller that stops a statement from outside its connection, the driver's error
 * wording, and the TCP probe and retry pause used while a connection opens. ServerCanceller owns a
 * duplicate of the connection's descriptor and a request block it shares with the sending thread.
 * cancel sends the server's stop request on a detached thread, sever shuts the socket down, and
 * reply_waiting polls the socket without waiting.
 */
#include "db/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/tcp_connect.h"

namespace orvane::db {

ServerCanceller::ServerCanceller(int socket, std::function<void()> request)
    : socket_(socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0)),
      request_(std::make_shared<Request>()) {
  request_->send = std::move(request);
}

ServerCanceller::~ServerCanceller() {
  if (socket_ >= 0) ::close(socket_);
}

void ServerCanceller::cancel() {
  // exchange answers the previous flag, so of two racing calls only the first sends. The thread
  // holds its own handle to the shared block, which therefore outlives this canceller.
  if (request_->under_way.exchange(true)) return;
  try {
    std::thread([request = request_] {
      request->send();
      request->under_way = false;
    }).detach();
  } catch (const std::system_error&) {
    request_->under_way = false;  // no thread to be had: the sever that follows stops it
  }
}

void ServerCanceller::sever() {
  // shutdown acts on the socket itself rather than on the descriptor, so it also breaks the
  // connection's own descriptor; closing the duplicate would not.
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

bool ServerCanceller::reply_waiting() const {
  pollfd socket{socket_, POLLIN, 0};
  // The zero timeout makes this a check, not a wait. The pollfd is only polled when the socket is
  // valid.
  return socket_ >= 0 && ::poll(&socket, 1, 0) > 0 && (socket.revents & POLLIN) != 0;
}

std::string server_error(const std::string& text) { return "error returned from database: " + text; }

std::string communication_error(const std::string& text) {
  return "error communicating with database: " + text;
}

std::string connect_failure_text(ConnectFailure failure, const ConnectSettings& settings,
                                 const std::string& detail) {
  return connect_failure_reason(failure, {"veritabanı", settings.host, settings.port}, detail);
}

Reach probe_tcp(const std::string& host, uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty host is looked up as "localhost". Name-lookup failures count as an unknown host, and
  // any other lookup error counts as a plain failure.
  const int resolved = getaddrinfo(host.empty() ? "localhost" : host.c_str(),
                                   std::to_string(port).c_str(), &hints, &found);
  if (resolved == EAI_NONAME || resolved == EAI_FAIL || resolved == EAI_NODATA)
    return Reach::unknown_host;
  if (resolved != 0) return Reach::failed;
  bool refused = false, timed_out = false;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    int error = 0;
    const int fd = connect_within(*address, deadline, error);
    if (fd >= 0) {
      close(fd);
      freeaddrinfo(found);
      return Reach::connected;
    }
    refused = refused || error == ECONNREFUSED;
    timed_out = timed_out || error == ETIMEDOUT;
  }
  freeaddrinfo(found);
  // Addresses are tried in order until one connects. A refusal on any address outranks a timeout
  // on another: one refusing and one timing out gives refused.
  return refused ? Reach::refused : timed_out ? Reach::timed_out : Reach::failed;
}

std::chrono::milliseconds retry_pause(int attempt, Clock::duration left) {
  using std::chrono::milliseconds;
  const auto fifth = std::chrono::duration_cast<milliseconds>(left) / 5;
  // For example, attempt 3 gives 80 ms; with 200 ms left the fifth is 40 ms, so the pause is 40
  // ms. Capping the shift at 20 keeps the pause finite for large attempt numbers.
  const milliseconds pause(10LL << std::min(attempt, 20));
  return std::max(milliseconds(0), std::min(pause, fifth));
}

}  // namespace orvane::db
