#pragma once
// A relay wired to a fake App whose cache directory is a fresh temporary folder, with helpers
// that make one page call each and wait for its answer.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"
#include "upload/upload_relay.h"

namespace orvane::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-upload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A FakeApp with its own cache directory that lets a test wait for events.
class CacheApp : public FakeApp {
 public:
  explicit CacheApp(std::filesystem::path cache) : cache_(std::move(cache)) {}
  std::filesystem::path cache_dir() const override { return cache_; }

  void emit(const std::string& event, const Json& payload) override {
    FakeApp::emit(event, payload);
    {
      std::lock_guard lock(mutex_);
      ++emitted_;
      if (payload.contains("id")) reporting_ids_.insert(payload["id"].get<std::string>());
    }
    emitted_signal_.notify_all();
  }
  bool wait_for_events(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return emitted_signal_.wait_for(lock, timeout, [&] { return emitted_ >= count; });
  }
  // Until `count` different uploads have reported progress.
  bool wait_for_uploads_reporting(size_t count,
                                  std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return emitted_signal_.wait_for(lock, timeout,
                                    [&] { return reporting_ids_.size() >= count; });
  }

 private:
  std::filesystem::path cache_;
  std::mutex mutex_;
  std::condition_variable emitted_signal_;
  size_t emitted_ = 0;
  std::set<std::string> reporting_ids_;
};

inline ByteBuffer bytes_of(std::string_view text) { return ByteBuffer::copy_of(text); }

// Deterministic content of any length with every byte value in it.
inline std::string file_content(size_t length) {
  std::string content(length, '\0');
  for (size_t i = 0; i < length; ++i) content[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return content;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class RelayHarness {
 public:
  using Method = Task<Json> (UploadRelay::*)(Call);

  explicit RelayHarness(std::string service_address = "http://127.0.0.1:9",
                        unsigned blocking_threads = 2, TransferLimits limits = {})
      : service_(std::move(service_address)), limits_(limits), runtime(2, blocking_threads) {}

  TempDir dir;
  CacheApp app{dir.path() / "cache"};
  UploadState state;

  // The staging file of the upload `id` ("<id>.<n>"); a path that does not exist when there is none.
  std::filesystem::path staging_path(const std::string& id) const {
    const std::filesystem::path folder = dir.path() / "cache" / "uploads";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(id + ".") && name.find('.', id.size() + 1) == std::string::npos) {
        return entry.path();
      }
    }
    return folder / (id + ".none");
  }

  // Starts one relay operation; the caller waits on `call` for its answer.
  void start(Method method, PendingCall& call) {
    runtime.spawn(
        drive(UploadRelay(state, app, runtime, service_, limits_), method, call.call()));
  }
  Answer run(Method method, PendingCall&& call) {
    start(method, call);
    return call.answer();
  }

  Answer open(const std::string& id) {
    return run(&UploadRelay::open, PendingCall("upload_open", Json{{"id", id}}));
  }
  PendingCall chunk_call(const std::string& id, std::string_view bytes) {
    PendingCall call("upload_chunk");
    call.call().body = bytes_of(bytes);
    call.call().headers["content-type"] = "application/octet-stream";
    call.call().headers["x-upload-id"] = id;
    return call;
  }
  // A chunk that names its place in the file, as the page sends it.
  PendingCall chunk_call_at(const std::string& id, std::string offset, std::string_view bytes) {
    PendingCall call = chunk_call(id, bytes);
    call.call().headers["x-upload-offset"] = std::move(offset);
    return call;
  }
  Answer chunk(const std::string& id, std::string_view bytes) {
    return run(&UploadRelay::chunk, chunk_call(id, bytes));
  }
  Answer chunk_at(const std::string& id, uint64_t offset, std::string_view bytes) {
    return run(&UploadRelay::chunk, chunk_call_at(id, std::to_string(offset), bytes));
  }
  // How many chunks of `id` have claimed their place and are being written.
  size_t writes_under_way(const std::string& id) {
    std::lock_guard handover(state.handover);
    auto upload = state.writing.find(id);
    return upload ? upload->staged.writes() : 0;
  }
  Answer send(Json args) {
    return run(&UploadRelay::send, PendingCall("upload_send", Json{{"args", std::move(args)}}));
  }
  Answer cancel(const std::string& id) {
    return run(&UploadRelay::cancel, PendingCall("upload_cancel", Json{{"id", id}}));
  }

  // Opens `id` and stages `content` in 4 MiB chunks, the way the page does.
  void stage(const std::string& id, const std::string& content) {
    expect_ok(open(id));
    constexpr size_t kChunk = 4 * 1024 * 1024;
    for (size_t offset = 0; offset < content.size(); offset += kChunk) {
      expect_ok(chunk(id, std::string_view(content).substr(offset, kChunk)));
    }
  }

  bool maps_empty() const {
    return state.pending.size() == 0 && state.writing.size() == 0 && state.tasks.size() == 0;
  }

 private:
  static void expect_ok(const Answer& answer) {
    if (!answer.ok) throw std::runtime_error("staging failed: " + answer.value.dump());
  }

  static Task<void> drive(UploadRelay relay, Method method, Call call) {
    const Responder responder = call.responder;
    try {
      responder.resolve(co_await (relay.*method)(std::move(call)));
    } catch (const std::exception& e) {
      responder.reject(e.what());
    }
  }

  std::string service_;
  TransferLimits limits_;

 public:
  Runtime runtime;  // last: its threads stop before the state they use goes away
};

}  // namespace orvane::testing
