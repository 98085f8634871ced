/*
 * Opens non-blocking TCP connections with a deadline and turns on keepalive probes for held ones.
 * connect_within starts the connect and, while it is still in progress, polls for writability in
 * short slices. Between slices it checks the deadline and the stop callback, and it reads the
 * connect's outcome from SO_ERROR.
 */
#include "core/tcp_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvane {

int connect_within(const addrinfo& address, std::chrono::steady_clock::time_point deadline, int& error,
                   const std::function<bool()>& stopped) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Reset so that a connect which succeeds at once leaves error at 0 and the socket is returned.
  error = 0;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    while (error == EINPROGRESS || error == EINTR) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        error = ETIMEDOUT;
        break;
      }
      if (stopped && stopped()) {
        error = ECANCELED;
        break;
      }
      pollfd watch{fd, POLLOUT, 0};
      // The slices last at most 100 ms when a stop callback is given and 1000 ms without one,
      // which bounds how late a stop or the deadline is noticed. For example, 250 ms left with a
      // callback polls 100, 100, then 50.
      const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left, stopped ? 100 : 1000)));
      if (ready < 0 && errno != EINTR) {
        error = errno;
      } else if (ready > 0) {
        socklen_t size = sizeof error;
        // SO_ERROR holds the connect's result. A 0 ends the loop with success, and any other errno
        // ends it as a failure.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void keep_alive(int socket) {
  const int on = 1;
  // The kernel options take plain ints counted in seconds.
  const int idle = static_cast<int>(kKeepaliveIdle.count());
  const int interval = static_cast<int>(kKeepaliveInterval.count());
  const int probes = kKeepaliveProbes;
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace orvane
