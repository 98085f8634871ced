// Drives the SSH and SFTP back end the way the page does, for bench/ssh/run:
//   ssh_bench download|upload HOST PORT USER KEY FROM TO
//   ssh_bench terminal HOST PORT USER KEY COMMAND
// Prints seconds=… bytes=… on success.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "core/app.h"
#include "sftp/sftp_session.h"
#include "sftp/transfers.h"
#include "ssh/terminal.h"

namespace orvane {
namespace {

// Serialises every event as the window would and counts the terminal's bytes, which it reports
// drawn at once, as a page that draws instantly would.
class CountingApp : public App {
 public:
  void emit(const std::string& event, const Json& payload) override {
    emit_wire(event, to_wire(payload));
  }
  // Terminal output comes as text written directly; its bytes are the numbers of its array.
  void emit_wire(const std::string& event, std::string wire) override {
    std::lock_guard lock(mutex_);
    wire_bytes += wire.size();
    if (event == "ssh://output") {
      size_t list = wire.rfind('[');
      if (list + 2 < wire.size()) output_bytes += 1 + std::count(wire.begin() + list, wire.end(), ',');
      ++events;
      if (drawn) drawn(output_bytes);
    }
    if (event == "ssh://closed") closed = true;
    signal_.notify_all();
  }
  std::filesystem::path data_dir() const override { return dir; }
  std::filesystem::path cache_dir() const override { return dir; }
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}

  void wait_closed() {
    std::unique_lock lock(mutex_);
    signal_.wait(lock, [&] { return closed; });
  }

  std::filesystem::path dir;
  std::function<void(size_t)> drawn;  // set before the terminal starts
  size_t output_bytes = 0;
  size_t wire_bytes = 0;
  size_t events = 0;
  bool closed = false;

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane;
  mallopt(M_TOP_PAD, 1 << 20);  // as the program itself does (src/main.cpp)
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s download|upload|terminal HOST PORT USER KEY ARGS...\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  ConnectRequest request;
  request.host = argv[2];
  request.port = static_cast<unsigned>(std::atoi(argv[3]));
  request.username = argv[4];
  request.private_key = slurp(argv[5]);
  CountingApp app;
  app.dir = std::filesystem::temp_directory_path() / ("orvane-ssh-bench-" + std::to_string(::getpid()));
  try {
    auto started = std::chrono::steady_clock::now();
    std::unique_ptr<SshConnection> connection = connect_handle(app.dir, request);
    size_t bytes = 0;
    if (mode == "terminal") {
      SshState state;
      ssh_channel channel =
          open_terminal_channel(*connection, TerminalSize{200, 50}, locale_variables(environ),
                                step_limit(request));
      app.drawn = [&state](size_t total) {
        if (auto session = state.sessions.find("bench")) session->queue->push(SeenCmd{total});
      };
      started = std::chrono::steady_clock::now();
      start_terminal(state, app, "bench", std::move(connection), channel);
      state.sessions.find("bench")->queue->push(WriteCmd{std::string(argv[6]) + "; exit\n"});
      app.wait_closed();
      bytes = app.output_bytes;
    } else {
      std::shared_ptr<SftpClient> client = start_sftp(std::shared_ptr<SshConnection>(std::move(connection)),
                                                      step_limit(request), SftpClient::kRequestTimeout);
      started = std::chrono::steady_clock::now();
      if (mode == "download") {
        download_file(*client, argv[6], argv[7]);
        bytes = std::filesystem::file_size(argv[7]);
      } else {
        upload_file(*client, argv[6], argv[7]);
        bytes = std::filesystem::file_size(argv[6]);
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("seconds=%.3f bytes=%zu wire_bytes=%zu events=%zu\n", seconds, bytes, app.wire_bytes,
                app.events);
    std::filesystem::remove_all(app.dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
