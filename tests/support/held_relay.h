#pragma once
// A loopback TCP relay to a real server that can hold new connections before they reach it: a
// client's connect succeeds at once, its bytes wait until `release()`. It also tells whether the
// client still holds any connection through it, which is how a test sees that a session closed.
// With a pace, what the server sends reaches the client at that rate, as from a slow server.
// `freeze()` stops moving bytes both ways on every connection, old and new, as a network path
// that went dead without closing anything: the client's writes fill its window, its reads wait.
// `freeze_open()` freezes only the connections open at that moment, as a network change (a VPN
// reconnect, another Wi-Fi) leaves the old connections dead while new ones reach the server.
// `black_hole()` freezes it and also drops every new connection, as a host that became
// unreachable: a connect to the relay then never completes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::testing {

class HeldRelay {
 public:
  explicit HeldRelay(uint16_t target_port, bool held = false, size_t server_bytes_per_second = 0)
      : target_(target_port), pace_(server_bytes_per_second), held_(held) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("relay: cannot listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~HeldRelay() {
    stopping_ = true;
    release();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& pipe : pipes_) pipe.join();
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }

  uint16_t port() const { return port_; }

  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  void freeze() { frozen_ = true; }
  void freeze_open() {
    std::lock_guard lock(mutex_);
    frozen_below_ = accepted_;
  }

  // As BlackHole does: the relay stops accepting, and one connection that is never accepted
  // fills the accept queue, shortened to its least, so the kernel drops every later handshake.
  void black_hole() {
    freeze();
    {
      std::lock_guard lock(mutex_);
      black_holed_ = true;
    }
    ::listen(listener_, 0);
    fillers_.push_back(connect_here());  // the acceptor takes this one and stops
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !accepting_; });
    }
    fillers_.push_back(connect_here());  // stays in the queue
  }

  // Connections that came in so far.
  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  // Waits until `count` connections came in.
  bool wait_accepted(int count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
  }
  // Waits until the client closed every connection it made through the relay.
  bool wait_all_closed(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ > 0 && open_ == 0; });
  }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex_);
      if (client >= 0 && (stopping_ || black_holed_)) ::close(client);
      if (client < 0 || stopping_ || black_holed_) {
        accepting_ = false;
        changed_.notify_all();
        return;
      }
      ++accepted_;
      ++open_;
      changed_.notify_all();
      pipes_.emplace_back([this, client, number = accepted_] { pipe(client, number); });
    }
  }

  int connect_here() {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("relay: cannot fill the accept queue");
    return socket;
  }

  // `number` counts the connections from 1 in the order they came.
  void pipe(int client, int number) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !held_; });
    }
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(target_);
    if (stopping_ || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(server);
      server = -1;
    }
    char buffer[16384];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (server >= 0 && !stopping_) {
      if (frozen(number)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (::poll(fds, 2, 100) < 0) break;
      if (frozen(number)) continue;
      if (fds[0].revents) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0 || ::send(server, buffer, n, MSG_NOSIGNAL) != n) break;
      }
      if (fds[1].revents) {
        ssize_t n = ::read(server, buffer, sizeof buffer);
        if (n <= 0 || ::send(client, buffer, n, MSG_NOSIGNAL) != n) break;
        if (pace_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / pace_));
      }
    }
    // The client's close ends the pipe; when the server or the relay ends it first, the client
    // is shown the end and its own close is awaited, so `open_` counts what the client holds.
    if (server >= 0) ::close(server);
    ::shutdown(client, SHUT_WR);
    pollfd rest{client, POLLIN, 0};
    while (!stopping_ && ::poll(&rest, 1, 100) >= 0) {
      if (rest.revents && ::read(client, buffer, sizeof buffer) <= 0) break;
    }
    ::close(client);
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  }

  bool frozen(int number) { return frozen_ || number <= frozen_below_; }

  uint16_t target_;
  size_t pace_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_;
  bool black_holed_ = false;  // guarded by mutex_
  bool accepting_ = true;     // guarded by mutex_
  std::vector<int> fillers_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<int> frozen_below_{0};  // connections up to this number are frozen
  int accepted_ = 0;
  int open_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> pipes_;
};

// A loopback port where a connect never completes, as a host that drops every packet: its one
// place in the accept queue is taken at start, so the kernel drops every later handshake and the
// client's connect waits until its own time-out.
class BlackHole {
 public:
  BlackHole() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("black hole: cannot listen");
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("black hole: cannot fill the queue");
  }
  ~BlackHole() {
    ::close(filler_);
    ::close(listener_);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;

  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

}  // namespace orvane::testing
