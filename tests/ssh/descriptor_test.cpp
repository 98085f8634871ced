// Every socket handed to libssh is closed exactly once, however its session ends. close() is
// interposed for the whole test binary: when libssh closes a socket, the number is at once taken
// by /dev/null (as a busy program would reuse it), so any later close of that number by anyone
// is a close that lands on someone else's descriptor, and is recorded.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "core/runtime.h"
#include "sftp/sftp_commands.h"
#include "sftp/sftp_session.h"
#include "ssh/connection.h"
#include "ssh/ssh_commands.h"
#include "ssh/terminal.h"
#include "ssh_harness.h"

namespace {

std::mutex watch_mutex;
std::set<int> taken_over;          // numbers libssh closed, now held by /dev/null
std::vector<std::string> faults;   // closes of a number after libssh had closed it

int raw_close(int fd) { return static_cast<int>(::syscall(SYS_close, fd)); }

bool from_libssh(void* caller) {
  Dl_info info{};
  return ::dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "libssh") != nullptr;
}

bool is_socket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

extern "C" int close(int fd) {
  void* caller = __builtin_return_address(0);
  std::lock_guard lock(watch_mutex);
  if (taken_over.count(fd) != 0) {
    faults.push_back("descriptor " + std::to_string(fd) + " closed again after libssh closed it");
    taken_over.erase(fd);
    return raw_close(fd);
  }
  if (!from_libssh(caller) || !is_socket(fd)) return raw_close(fd);
  // Replacing the number in one step: no other thread can take it in between.
  const int null = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC));
  if (null < 0 || ::dup3(null, fd, O_CLOEXEC) < 0) {
    if (null >= 0) raw_close(null);
    return raw_close(fd);
  }
  raw_close(null);
  taken_over.insert(fd);
  return 0;
}

namespace orvane {
namespace {

using testing::EventApp;
using testing::login_args;
using testing::Outcome;
using testing::run_command;
using testing::ScratchDir;
using testing::server_env;

// Sockets of this process connected to `port` on loopback.
int sockets_to(uint16_t port) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (is_socket(fd) && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
      ++count;
  }
  return count;
}

int listen_on_loopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("listen failed");
  port = ntohs(address.sin_port);
  return fd;
}

int connect_to(const std::string& host, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    raw_close(fd);
    return -1;
  }
  return fd;
}

// Passes the connections it accepts on to the real server until cut() hangs up on the client,
// as a server that goes away does.
class CuttableProxy {
 public:
  CuttableProxy(std::string host, uint16_t port) : host_(std::move(host)), target_(port) {
    listener_ = listen_on_loopback(port_);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~CuttableProxy() {
    cut();
    raw_close(listener_);
    raw_close(stop_[0]);
    raw_close(stop_[1]);
  }
  uint16_t port() const { return port_; }
  // Returns once every connection is closed: the numbers the proxy held may then be reused by
  // this thread (a directory read of /proc/self/fd) without the proxy still reading them.
  void cut() {
    if (!cut_.exchange(true)) [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::vector<int> open;  // client, server, client, server, ...
    std::vector<pollfd> fds;
    while (!cut_) {
      fds = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      for (int fd : open) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = connect_to(host_, target_);
        if (client >= 0 && server >= 0) {
          open.push_back(client);
          open.push_back(server);
        }
      }
      char buffer[65536];
      for (size_t i = 2; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const size_t at = i - 2;
        const int other = open[at ^ 1];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::shutdown(other, SHUT_WR);
          continue;
        }
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w = ::write(other, buffer + sent, static_cast<size_t>(n - sent));
          if (w <= 0) break;
          sent += w;
        }
      }
    }
    for (int fd : open) raw_close(fd);
  }

  std::string host_;
  uint16_t target_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

class DescriptorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::lock_guard lock(watch_mutex);
    for (int fd : taken_over) raw_close(fd);
    taken_over.clear();
    faults.clear();
  }
  static std::vector<std::string> recorded_faults() {
    std::lock_guard lock(watch_mutex);
    return faults;
  }
  static size_t closed_by_libssh() {
    std::lock_guard lock(watch_mutex);
    return taken_over.size();
  }
  // Waits until no socket to `port` is left: every one was closed, none twice.
  static bool all_closed(uint16_t port) {
    for (int i = 0; i < 2000; ++i) {
      if (sockets_to(port) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ScratchDir dir;
  EventApp app{dir.path()};
  Runtime runtime{2, 4};
  CuttableProxy proxy{server_env("ORVANE_SSH_HOST"),
                      static_cast<uint16_t>(std::atoi(server_env("ORVANE_SSH_PORT").c_str()))};

  Json login_through_proxy(const std::string& id) {
    Json args = login_args();
    args["port"] = proxy.port();
    args["sessionId"] = id;
    return args;
  }
};

TEST_F(DescriptorTest, APeerThatHangsUpDuringTheHandshake) {
  uint16_t port = 0;
  const int listener = listen_on_loopback(port);
  std::thread peer([&] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const std::string banner = "SSH-2.0-OpenSSH_9.2\r\n";
    [[maybe_unused]] auto n = ::write(fd, banner.data(), banner.size());
    char buffer[256];
    [[maybe_unused]] auto m = ::read(fd, buffer, sizeof buffer);  // the client's banner
    raw_close(fd);
  });
  ConnectRequest request{"127.0.0.1", port, "nobody", std::string("x"), std::nullopt};
  EXPECT_THROW(connect_handle(dir.path(), request), CommandError);
  peer.join();
  raw_close(listener);
  EXPECT_GE(closed_by_libssh(), 1u);
  EXPECT_TRUE(all_closed(port));
  EXPECT_EQ(recorded_faults(), std::vector<std::string>{});
}

TEST_F(DescriptorTest, SftpSessionsWhateverWayTheyEnd) {
  for (bool server_goes : {false, true}) {
    SCOPED_TRACE(server_goes ? "the server went away, closed later" : "closed by the user");
    SftpState state;
    auto run = [&](auto body, Json args) { return run_command(body, std::move(args), app, runtime, state); };
    ASSERT_TRUE(run(sftp_connect, login_through_proxy("s")).ok);
    ASSERT_TRUE(run(sftp_list, Json{{"sessionId", "s"}, {"path", "."}}).ok);
    if (server_goes) {
      proxy.cut();
      EXPECT_FALSE(run(sftp_list, Json{{"sessionId", "s"}, {"path", "."}}).ok);
      EXPECT_GE(closed_by_libssh(), 1u);  // the number is someone else's from here
    }
    EXPECT_TRUE(run(sftp_close, Json{{"sessionId", "s"}}).ok);
    EXPECT_TRUE(all_closed(proxy.port()));
    EXPECT_EQ(recorded_faults(), std::vector<std::string>{});
  }
}

TEST_F(DescriptorTest, TerminalsWhateverWayTheyEnd) {
  for (bool server_goes : {false, true}) {
    SCOPED_TRACE(server_goes ? "the server dropped the connection" : "closed by the user");
    std::optional<SshState> state(std::in_place);
    auto run = [&](auto body, Json args) { return run_command(body, std::move(args), app, runtime, *state); };
    Json args = login_through_proxy(server_goes ? "dropped" : "closed");
    args["cols"] = 80;
    args["rows"] = 24;
    ASSERT_TRUE(run(ssh_connect, args).ok);
    if (server_goes)
      proxy.cut();
    else
      EXPECT_TRUE(run(ssh_close, Json{{"sessionId", "closed"}}).ok);
    const std::string id = args["sessionId"];
    EXPECT_TRUE(app.wait([&](const auto& log) {
      for (const auto& [name, payload] : log)
        if (name == "ssh://closed" && payload == id) return true;
      return false;
    }));
    state.reset();  // waits for the session thread, which lets the connection go last
    EXPECT_TRUE(all_closed(proxy.port()));
    EXPECT_EQ(recorded_faults(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvane
