/*
 * Records what the engine asks of a host and lets a test push samples into, and pull them out of,
 * whichever streams are currently connected. All mutable stream state lives in one shared Streams
 * record under a single mutex, and each Stream keeps its own shared_ptr to it. open_input and
 * open_output record the requested latency and device, count the stream and return a Stream.
 * Calling start on that Stream connects its callback, and destroying the Stream disconnects it and
 * uncounts it. Any step named in failures returns that text instead of succeeding.
 */
#pragma once
// An audio host with scripted devices whose streams are driven by the test: `capture` feeds the
// open input stream, `render` pulls from the open output stream.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voice/audio_host.h"

namespace orvane::voice::testing {

class FakeAudioHost : public AudioHost, public std::enable_shared_from_this<FakeAudioHost> {
 public:
  // Shared by the host, every Stream and the connect lambdas. An empty capture or render callback
  // means no stream of that direction is started.
  struct Streams {
    std::mutex mutex;
    CaptureCallback capture;
    RenderCallback render;
    StreamErrorCallback input_error;
    StreamErrorCallback output_error;
    std::string input_device;
    std::string output_device;
    // Rises on each successful open and falls in ~Stream, whether or not the stream was started.
    // opened_ever never falls, and failed_opens counts only refused opens.
    int open_streams = 0;
    const void* capture_owner = nullptr;  // the stream whose callbacks are connected
    const void* render_owner = nullptr;
    int opened_ever = 0;
    int failed_opens = 0;
    std::vector<double> input_latencies;  // asked of each input stream opened, in order
    std::vector<double> output_latencies;
  };

  std::vector<AudioDevice> device_list;
  std::optional<int> default_in;
  std::optional<int> default_out;
  StreamConfig input_config{1, 48000};
  StreamConfig output_config{1, 48000};
  // Failures by step: "input_config", "open_input", "output_config", "open_output",
  // "start_input", "start_output". Set before the engine starts, or through fail() and recover()
  // while it runs.
  std::map<std::string, std::string> failures;
  // These take the streams mutex, which open_input and open_output also hold while reading
  // failures, so a test can change failures while the engine's thread is opening streams.
  void fail(const std::string& step, const std::string& text) {
    std::lock_guard lock(streams->mutex);
    failures[step] = text;
  }
  void recover(const std::string& step) {
    std::lock_guard lock(streams->mutex);
    failures.erase(step);
  }
  int failed_opens() {
    std::lock_guard lock(streams->mutex);
    return streams->failed_opens;
  }
  std::shared_ptr<Streams> streams = std::make_shared<Streams>();

  // A host with one microphone, one headset (both directions) and one speaker.
  static std::shared_ptr<FakeAudioHost> standard() {
    auto host = std::make_shared<FakeAudioHost>();
    // Device 2 has no name, so it can never match a requested name, and opening it records ""
    // through value_or.
    host->device_list = {{0, "Mic", true, false},
                         {1, "Headset", true, true},
                         {2, std::nullopt, true, true},
                         {3, "Speakers", false, true}};
    host->default_in = 0;
    host->default_out = 3;
    return host;
  }

  AudioHostFactory factory() {
    // shared_from_this requires the host to already be owned by a shared_ptr, as standard()
    // arranges. The returned factory keeps the host alive for as long as the factory is held.
    auto self = shared_from_this();
    return [self] { return std::static_pointer_cast<AudioHost>(self); };
  }

  // Drives the open streams as the system's audio threads would.
  // `xrun`: the device ran over (capture) or dry (render) before this block.
  bool capture(const std::vector<float>& samples, bool xrun = false) {
    // The callback runs while the lock is held, so a Stream's destructor waits for the block to
    // finish, and no block reaches a callback after its stream has disconnected. Returns false
    // when no input is started, which tests use to see that the microphone is closed or not yet
    // reopened.
    std::lock_guard lock(streams->mutex);
    if (!streams->capture) return false;
    streams->capture(samples.data(), samples.size(), xrun);
    return true;
  }
  std::vector<float> render(std::size_t count, bool xrun = false) {
    // Samples the callback leaves unwritten stay at 99. With no output started, the whole block
    // comes back as 99s.
    std::vector<float> out(count, 99.0f);
    std::lock_guard lock(streams->mutex);
    if (streams->render) streams->render(out.data(), count, xrun);
    return out;
  }
  std::vector<double> latencies(bool input) {
    std::lock_guard lock(streams->mutex);
    // Returns a copy, so the caller can inspect it without holding the lock.
    return input ? streams->input_latencies : streams->output_latencies;
  }
  int opened_ever() {
    std::lock_guard lock(streams->mutex);
    return streams->opened_ever;
  }
  int open_streams() {
    std::lock_guard lock(streams->mutex);
    return streams->open_streams;
  }

  std::vector<AudioDevice> devices() override { return device_list; }
  std::optional<AudioDevice> default_input() override { return by_id(default_in); }
  std::optional<AudioDevice> default_output() override { return by_id(default_out); }
  AudioResult<StreamConfig> default_input_config(const AudioDevice&) override {
    if (auto text = failure("input_config")) return *text;
    return input_config;
  }
  AudioResult<StreamConfig> default_output_config(const AudioDevice&) override {
    if (auto text = failure("output_config")) return *text;
    return output_config;
  }
  AudioResult<std::unique_ptr<AudioStream>> open_input(const AudioDevice& device, StreamConfig config,
                                                       CaptureCallback on_data,
                                                       StreamErrorCallback on_error) override {
    std::lock_guard lock(streams->mutex);
    // A refused open records no latency, device or count.
    if (failures.contains("open_input")) {
      ++streams->failed_opens;
      return failures["open_input"];
    }
    streams->input_latencies.push_back(config.latency);
    streams->input_device = device.name.value_or("");
    streams->input_error = on_error;
    ++streams->open_streams;
    ++streams->opened_ever;
    // The start failure is fixed when the stream is opened, so a later fail("start_input") has no
    // effect on this stream. An empty string means start will succeed.
    return std::unique_ptr<AudioStream>(
        new Stream(streams, failures.contains("start_input") ? failures["start_input"] : "",
                   [s = streams, on_data](bool on, const void* me) {
          // An older stream closing late must not disconnect its successor.
          if (!on && s->capture_owner != me) return;
          s->capture = on ? on_data : CaptureCallback();
          s->capture_owner = on ? me : nullptr;
        }));
  }
  AudioResult<std::unique_ptr<AudioStream>> open_output(const AudioDevice& device, StreamConfig config,
                                                        RenderCallback on_data,
                                                        StreamErrorCallback on_error) override {
    std::lock_guard lock(streams->mutex);
    if (failures.contains("open_output")) {
      ++streams->failed_opens;
      return failures["open_output"];
    }
    streams->output_latencies.push_back(config.latency);
    streams->output_device = device.name.value_or("");
    streams->output_error = on_error;
    ++streams->open_streams;
    ++streams->opened_ever;
    return std::unique_ptr<AudioStream>(
        new Stream(streams, failures.contains("start_output") ? failures["start_output"] : "",
                   [s = streams, on_data](bool on, const void* me) {
          if (!on && s->render_owner != me) return;
          s->render = on ? on_data : RenderCallback();
          s->render_owner = on ? me : nullptr;
        }));
  }

 private:
  std::optional<std::string> failure(const std::string& step) {
    std::lock_guard lock(streams->mutex);
    auto found = failures.find(step);
    if (found == failures.end()) return std::nullopt;
    return found->second;
  }

  class Stream : public AudioStream {
   public:
    Stream(std::shared_ptr<Streams> streams, std::string start_failure,
           std::function<void(bool, const void*)> connect)
        : streams_(std::move(streams)), start_failure_(std::move(start_failure)),
          connect_(std::move(connect)) {}
    // Runs the owner-checked disconnect and decrements the count for every stream, including one
    // that was never started or whose start failed.
    ~Stream() override {
      std::lock_guard lock(streams_->mutex);
      connect_(false, this);
      --streams_->open_streams;
    }
    std::optional<std::string> start() override {
      // Returns without connecting, so the stream still counts as open until it is destroyed but
      // never receives data.
      if (!start_failure_.empty()) return start_failure_;
      std::lock_guard lock(streams_->mutex);
      connect_(true, this);
      return std::nullopt;
    }

   private:
    std::shared_ptr<Streams> streams_;
    std::string start_failure_;
    std::function<void(bool, const void*)> connect_;
  };

  // Matches on the id field, not the position in the list. Returns nullopt when no default is set,
  // which tests arrange by resetting default_in or default_out.
  std::optional<AudioDevice> by_id(std::optional<int> id) {
    if (!id) return std::nullopt;
    for (const AudioDevice& device : device_list) {
      if (device.id == *id) return device;
    }
    return std::nullopt;
  }
};

}  // namespace orvane::voice::testing
