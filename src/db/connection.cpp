#include "db/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvane::db {

std::string server_error(const std::string& text) { return "error returned from database: " + text; }

std::string communication_error(const std::string& text) {
  return "error communicating with database: " + text;
}

std::string connect_failure_text(ConnectFailure failure, const ConnectSettings& settings,
                                 const std::string& detail) {
  const std::string address = settings.host + ":" + std::to_string(settings.port);
  switch (failure) {
    case ConnectFailure::refused:
      return "sunucu bağlantıyı reddetti (" + address + "): bu portta dinleyen bir veritabanı yok";
    case ConnectFailure::timed_out:
      return "zaman aşımı: " + address + " yanıt vermedi";
    case ConnectFailure::unknown_host:
      return "sunucu adı çözümlenemedi: " + settings.host;
    case ConnectFailure::login_rejected:
      return "kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış" +
             (detail.empty() ? std::string() : " (" + detail + ")");
  }
  return detail;
}

namespace {

// Connects one socket to `address`, waiting at most until `deadline`; 0 or the errno of the failure.
int connect_one(const addrinfo& address, Clock::time_point deadline) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address.ai_protocol);
  if (fd < 0) return errno;
  int error = 0;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    while (error == EINPROGRESS || error == EINTR) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        error = ETIMEDOUT;
        break;
      }
      pollfd watch{fd, POLLOUT, 0};
      const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
      if (ready < 0 && errno != EINTR) {
        error = errno;
      } else if (ready > 0) {
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
  }
  close(fd);
  return error;
}

}  // namespace

Reach probe_tcp(const std::string& host, uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host.empty() ? "localhost" : host.c_str(),
                                   std::to_string(port).c_str(), &hints, &found);
  if (resolved == EAI_NONAME || resolved == EAI_FAIL || resolved == EAI_NODATA)
    return Reach::unknown_host;
  if (resolved != 0) return Reach::failed;
  bool refused = false, timed_out = false;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int error = connect_one(*address, deadline);
    if (error == 0) {
      freeaddrinfo(found);
      return Reach::connected;
    }
    refused = refused || error == ECONNREFUSED;
    timed_out = timed_out || error == ETIMEDOUT;
  }
  freeaddrinfo(found);
  return refused ? Reach::refused : timed_out ? Reach::timed_out : Reach::failed;
}

std::chrono::milliseconds retry_pause(int attempt, Clock::duration left) {
  using std::chrono::milliseconds;
  const auto fifth = std::chrono::duration_cast<milliseconds>(left) / 5;
  const milliseconds pause(10LL << std::min(attempt, 20));
  return std::max(milliseconds(0), std::min(pause, fifth));
}

}  // namespace orvane::db
