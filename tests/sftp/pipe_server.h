#pragma once
// SFTP sessions over a socket pair instead of an SSH channel: against OpenSSH's own sftp-server
// run as a child process, or against a scripted fake in a thread of the test.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sftp/sftp_client.h"

namespace orvane::testing {

class FdTransport : public SftpTransport {
 public:
  explicit FdTransport(int fd) : fd_(fd) {}
  ~FdTransport() override { ::close(fd_); }
  void send(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw SftpError(std::string("I/O: ") + std::strerror(errno));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  size_t receive(char* buffer, size_t capacity, int timeout_ms) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return 0;
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n == 0) throw SftpError("I/O: stream closed");
    if (n < 0) throw SftpError(std::string("I/O: ") + std::strerror(errno));
    return static_cast<size_t>(n);
  }

 private:
  int fd_;
};

// OpenSSH's sftp-server with `arguments`, on the far end of a socket pair.
class SftpServerProcess {
 public:
  explicit SftpServerProcess(std::vector<std::string> arguments = {}) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 0);
      ::dup2(fds[1], 1);
      std::vector<char*> argv;
      std::string program = "/usr/lib/openssh/sftp-server";
      argv.push_back(program.data());
      for (auto& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    client_fd_ = fds[0];
  }
  ~SftpServerProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The client end; the transport owns it from here.
  int take_fd() { return std::exchange(client_fd_, -1); }

 private:
  pid_t pid_ = -1;
  int client_fd_ = -1;
};

// A scripted server: `reply` answers each request (type, id, rest of the body) with whole packets
// (type byte then body); an empty answer sends nothing.
class FakeSftpServer {
 public:
  using Reply = std::function<std::vector<std::string>(uint8_t type, uint32_t id, SftpPacket& body)>;
  // Writes bytes to the client as they are: for a server that frames its packets wrongly.
  using Write = std::function<bool(std::string_view bytes)>;
  using RawReply = std::function<void(uint8_t type, uint32_t id, SftpPacket& body, const Write& write)>;

  FakeSftpServer(std::string version_body, Reply reply)
      : FakeSftpServer(std::move(version_body),
                       RawReply([this, reply = std::move(reply)](uint8_t type, uint32_t id,
                                                                 SftpPacket& body, const Write&) {
                         for (const std::string& p : reply(type, id, body)) send(p);
                       })) {}

  FakeSftpServer(std::string version_body, RawReply reply) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    client_fd_ = fds[0];
    server_fd_ = fds[1];
    thread_ = std::thread([this, version_body = std::move(version_body), reply = std::move(reply)] {
      serve(version_body, reply);
    });
  }
  ~FakeSftpServer() {
    ::shutdown(server_fd_, SHUT_RDWR);
    thread_.join();
    ::close(server_fd_);
  }
  int take_fd() { return std::exchange(client_fd_, -1); }

  static std::string packet(uint8_t type, const std::string& body) {
    return std::string(1, static_cast<char>(type)) + body;
  }
  static std::string status(uint32_t id, uint32_t code, const std::string& message) {
    std::string b;
    put_u32(b, id);
    put_u32(b, code);
    put_string(b, message);
    put_string(b, "");
    return packet(sftp::kStatus, b);
  }
  static std::string handle(uint32_t id, const std::string& h) {
    std::string b;
    put_u32(b, id);
    put_string(b, h);
    return packet(sftp::kHandle, b);
  }

 private:
  bool read_exact(char* out, size_t n) {
    while (n > 0) {
      ssize_t got = ::read(server_fd_, out, n);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // No SIGPIPE when the test has shut the socket while a large reply goes out.
      ssize_t n = ::send(server_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void send(const std::string& body) {
    std::string framed;
    put_u32(framed, static_cast<uint32_t>(body.size()));
    framed += body;
    write_all(framed);
  }
  void serve(const std::string& version_body, const RawReply& reply) {
    const Write write = [this](std::string_view bytes) { return write_all(bytes); };
    for (bool first = true;; first = false) {
      char header[4];
      if (!read_exact(header, 4)) return;
      uint32_t length = 0;
      for (char c : header) length = (length << 8) | static_cast<unsigned char>(c);
      std::string body(length, '\0');
      if (!read_exact(body.data(), length)) return;
      if (first) {
        send(packet(sftp::kVersion, version_body));
        continue;
      }
      SftpPacket request(static_cast<uint8_t>(body[0]), body.substr(1));
      uint32_t id = request.u32();
      reply(request.type(), id, request, write);
    }
  }

  int client_fd_ = -1;
  int server_fd_ = -1;
  std::thread thread_;
};

}  // namespace orvane::testing
