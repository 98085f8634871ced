// Drives the upload relay the way the page does: opens an upload, stages a file in 4 MiB raw
// chunks, then sends it. Prints the seconds each phase took and the progress events seen.
//   orvane_upload_bench <file> <url> <cache dir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <vector>

#include "core/app.h"
#include "core/byte_buffer.h"
#include "core/runtime.h"
#include "upload/upload_relay.h"

namespace orvane {
namespace {

class BenchApp : public App {
 public:
  explicit BenchApp(std::filesystem::path cache) : cache_(std::move(cache)) {}
  void emit(const std::string&, const Json&) override { ++events; }
  std::filesystem::path data_dir() const override { return cache_; }
  std::filesystem::path cache_dir() const override { return cache_; }
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}

  std::atomic<int> events{0};

 private:
  std::filesystem::path cache_;
};

using Method = Task<Json> (UploadRelay::*)(Call);

Task<void> drive(UploadRelay relay, Method method, Call call) {
  const Responder responder = call.responder;
  try {
    responder.resolve(co_await (relay.*method)(std::move(call)));
  } catch (const std::exception& e) {
    responder.reject(e.what());
  }
}

// Makes one relay call and waits for its answer; a failure ends the program.
Json call(Runtime& runtime, const UploadRelay& relay, Method method, Call request) {
  const std::string name = request.name;
  std::promise<Answer> answered;
  auto answer = answered.get_future();
  request.responder = Responder([&answered](Answer a) { answered.set_value(std::move(a)); });
  runtime.spawn(drive(relay, method, std::move(request)));
  Answer result = answer.get();
  if (!result.ok) {
    std::cerr << name << " failed: " << result.value.dump() << "\n";
    std::exit(1);
  }
  return result.value;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc != 4) {
    std::cerr << "usage: orvane_upload_bench <file> <url> <cache dir>\n";
    return 2;
  }
  const std::string url = argv[2];
  BenchApp app(argv[3]);
  UploadState state;
  Runtime runtime;
  const UploadRelay relay(state, app, runtime, url);
  const std::string id = "bench-upload";
  const auto no_responder = Responder([](Answer) {});

  auto start = std::chrono::steady_clock::now();
  call(runtime, relay, &UploadRelay::open,
       Call{"upload_open", Json{{"id", id}}, {}, {}, no_responder});
  std::ifstream file(argv[1], std::ios::binary);
  constexpr size_t kPiece = 4 * 1024 * 1024;
  // Pieces come from a pool as the shell's request bodies do, so memory is reused between them.
  ByteBufferPool pool(4, kPiece, kPiece);
  for (;;) {
    ByteBuffer piece = pool.take(kPiece);
    piece.resize(kPiece);
    file.read(reinterpret_cast<char*>(piece.data()), kPiece);
    piece.resize(static_cast<size_t>(file.gcount()));
    if (piece.empty()) break;
    call(runtime, relay, &UploadRelay::chunk,
         Call{"upload_chunk", Json::object(), std::move(piece),
              {{"content-type", "application/octet-stream"}, {"x-upload-id", id}}, no_responder});
  }
  const double stage_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  const Json response =
      call(runtime, relay, &UploadRelay::send,
           Call{"upload_send",
                Json{{"args", {{"id", id}, {"url", url}, {"fileName", "payload.bin"}}}}, {}, {},
                no_responder});
  const double send_seconds = seconds_since(start);

  std::printf("stage_seconds=%.3f send_seconds=%.3f events=%d status=%d body=%s\n", stage_seconds,
              send_seconds, app.events.load(), response["status"].get<int>(),
              response["body"].get<std::string>().c_str());
  return 0;
}
