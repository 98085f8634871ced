#pragma once
// What the updater tests need around them: temporary folders, the real `minisign` tool for
// throwaway keys and signatures, and a loopback HTTP server for manifests and packages.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::testing {

namespace fs = std::filesystem;

// Runs a program (looked up on PATH) with its output discarded; throws unless it exits with 0.
inline void run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed (is it installed? scripts/setup adds it)");
  }
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& file, const std::string& contents) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
}

// A folder removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A throwaway minisign key pair made by the real tool, without a password.
class MinisignKey {
 public:
  explicit MinisignKey(const fs::path& dir, const std::string& name)
      : public_file_(dir / (name + ".pub")), secret_file_(dir / (name + ".key")) {
    run_tool({"minisign", "-G", "-W", "-f", "-p", public_file_, "-s", secret_file_});
  }
  std::string public_text() const { return read_file(public_file_); }

  // Signs `file`; answers the text of the .minisig file.
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1700000000") const {
    const fs::path signature = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S", "-s", secret_file_, "-m", file,
                                     "-x", signature, "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    run_tool(args);
    return read_file(signature);
  }

 private:
  fs::path public_file_, secret_file_;
};

// Answers GET requests on 127.0.0.1 from a table of paths; anything else gets 404.
class LoopbackServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    // Announce the body but send only its first half, then hold the connection until the server
    // stops: a download that never finishes.
    bool stall = false;
    // Send the first half, then the rest a byte every 100 ms: a download that never stalls long
    // enough to be cut but takes far longer than its size needs.
    bool trickle = false;
  };

  LoopbackServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  void set(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }
  // Answers to `path` send the first half of the body, wait while `hold` is true, then the rest.
  void hold(const std::string& path, std::shared_ptr<std::atomic<bool>> hold) {
    std::lock_guard lock(mutex_);
    holds_[path] = std::move(hold);
  }

 private:
  // Accepts connections and answers each on a thread of its own, so a stalled answer does not
  // hold up the next request.
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) continue;
      answers_.emplace_back([this, socket = std::move(socket)]() mutable { answer(socket); });
    }
    for (std::thread& answer : answers_) answer.join();
  }

  void answer(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    boost::asio::streambuf request;
    boost::asio::read_until(socket, request, "\r\n\r\n", error);
    if (error) return;
    std::istream in(&request);
    std::string method, path;
    in >> method >> path;
    Response response{404, "not found"};
    std::shared_ptr<std::atomic<bool>> hold;
    {
      std::lock_guard lock(mutex_);
      if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
      if (auto it = holds_.find(path); it != holds_.end()) hold = it->second;
    }
    std::ostringstream head;
    head << "HTTP/1.1 " << response.status << " X\r\nContent-Length: " << response.body.size()
         << "\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(head.str()), error);
    const bool halve = response.stall || response.trickle || hold;
    const size_t sent = halve ? response.body.size() / 2 : response.body.size();
    boost::asio::write(socket, boost::asio::buffer(response.body.data(), sent), error);
    if (hold) {
      while (*hold && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      boost::asio::write(
          socket, boost::asio::buffer(response.body.data() + sent, response.body.size() - sent),
          error);
    }
    while (response.stall && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t next = sent; response.trickle && !error && !stopping_ && next < response.body.size();
         ++next) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      boost::asio::write(socket, boost::asio::buffer(response.body.data() + next, 1), error);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> answers_;  // used by the accepting thread only
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> holds_;
};

}  // namespace orvane::testing
