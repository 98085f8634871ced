/*
 * Runs a RESP server on a kernel-chosen loopback port. The constructor binds and starts an
 * acceptor thread, and each client gets a thread in serve that parses commands with ReplyParser,
 * logs each to commands_ under the mutex and sends whatever the script returns. stopping_ and the
 * destructor's shutdowns end the acceptor first, then wake the client threads so they can be
 * joined.
 */
#pragma once
// An in-process RESP server on loopback for the replies a real Redis never gives: odd cursors,
// wrong shapes, deep nesting, silence. Each command read is answered with the raw bytes the
// test's script returns for it; no answer leaves the client waiting, kClose drops the connection.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "redisdb/reply.h"

namespace orvane::testing {

class FakeRedis {
 public:
  using Script = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
  // When a script returns exactly these six bytes, serve shuts the socket instead of sending them.
  static inline const std::string kClose = std::string("\0close", 6);

  explicit FakeRedis(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeRedis() {
    // Set before shutting the listener, so a connection accepted in the race is closed by
    // accept_loop instead of being served.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    // Shutting each client socket makes its blocked read in serve return 0 so the thread ends.
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : threads_) t.join();
    for (int fd : clients_) ::close(fd);
  }

  uint16_t port() const { return port_; }

  std::vector<std::vector<std::string>> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      // Checked under the same lock the destructor takes, so no client is added once teardown has
      // begun.
      if (stopping_) {
        ::close(fd);
        return;
      }
      clients_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    redis::ReplyParser parser;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      parser.feed(buffer, static_cast<size_t>(n));
      // One read may carry several pipelined commands or part of one; the parser keeps partial
      // input, and the loop answers every complete command in order.
      while (std::optional<redis::Reply> request = parser.next()) {
        std::vector<std::string> command;
        for (const redis::Reply& arg : request->items) command.push_back(arg.text);
        {
          std::lock_guard lock(mutex_);
          commands_.push_back(command);
        }
        // The script runs outside the lock; nullopt sends nothing and leaves the client waiting.
        std::optional<std::string> answer = script_(command);
        if (!answer) continue;
        if (*answer == kClose) {
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
        ::send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
      }
    }
  }

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::vector<std::vector<std::string>> commands_;
};

}  // namespace orvane::testing
