#pragma once
// The audio engine: a capture side that turns the microphone into numbered μ-law AUDIO
// datagrams, a render side that mixes the remote speakers, and the `voice-audio` thread that owns
// both streams.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "voice/audio_host.h"
#include "voice/channels.h"
#include "voice/shared.h"

namespace orvane::voice {

inline constexpr float kVoiceThreshold = 0.008f;  // lowest RMS level of a frame that is sent
// Buffering asked of a stream when it opens, and the most that reopening it grows to (seconds).
inline constexpr double kStartLatency = 0.05;
inline constexpr double kMaxLatency = 0.4;

// Watches one stream for xruns that keep coming. A sound server that cannot keep a stream fed
// restarts it at each xrun; with too little buffering each restart ends in the next xrun, hundreds
// a second, each a line on standard error and a round trip to the server. Each xrun scores 4 and
// each clean call takes 1 off, so a stream where more than one call in five reports an xrun
// reaches the limit within a few dozen calls, while a lone xrun now and then never does.
class XrunWatch {
 public:
  static constexpr int kLimit = 80;
  // True when this call brings the score to the limit; the score then starts again from 0.
  bool note(bool xrun);

 private:
  int score_ = 0;
};

// Linear-interpolation sample-rate converter that carries its phase from block to block.
class Resampler {
 public:
  explicit Resampler(double step) : step_(step) {}
  void process(const float* block, std::size_t n, std::vector<float>& out);
  double pos() const { return pos_; }
  // Input samples a block must hold for the next `outputs` output samples.
  std::size_t input_needed(std::size_t outputs) const;

 private:
  double step_;
  double pos_ = 0.0;
  float last_ = 0.0f;
};

// The capture callback's work.
class Capture {
 public:
  Capture(StreamConfig config, std::shared_ptr<Shared> shared, Outgoing::Sender outgoing);
  void process(const float* samples, std::size_t count);

 private:
  StreamConfig config_;
  std::shared_ptr<Shared> shared_;
  Outgoing::Sender outgoing_;
  std::vector<float> mono_;
  std::vector<float> pending_;
  Resampler resampler_;
};

// The render callback's work. Each call takes from the speakers exactly the samples it plays;
// resampled output beyond the buffer waits for the next call.
class Render {
 public:
  Render(StreamConfig config, std::shared_ptr<Shared> shared);
  void process(float* out, std::size_t count);

 private:
  void mix(std::size_t n);

  StreamConfig config_;
  std::shared_ptr<Shared> shared_;
  std::vector<float> mix_;
  std::vector<float> converted_;  // output-rate samples not yet played
  Resampler resampler_;
};

// The sending side of the audio thread's stop channel. Stopping, or dropping it, makes the thread
// close both streams and end. The streams' callbacks use the same channel to ask the thread to
// reopen a stream whose xruns keep coming.
class AudioStop {
 public:
  struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    bool reopen_input = false;
    bool reopen_output = false;
  };
  explicit AudioStop(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  AudioStop(AudioStop&&) = default;
  AudioStop& operator=(AudioStop&& other) {
    stop();
    channel_ = std::move(other.channel_);
    return *this;
  }
  ~AudioStop() { stop(); }
  void stop();

 private:
  std::shared_ptr<Channel> channel_;
};

struct AudioOptions {
  AudioOptions() = default;
  AudioOptions(AudioHostFactory host, std::chrono::milliseconds start_timeout)
      : host(std::move(host)), start_timeout(start_timeout) {}

  AudioHostFactory host = open_system_audio_host;
  std::chrono::milliseconds start_timeout{5000};
  // A stream that cannot be reopened (after its xruns kept coming) is tried again after this
  // pause, doubled after each failed try up to kMaxReopenPause, for as long as the engine runs.
  std::chrono::milliseconds reopen_pause{1000};
  // Told, from the audio thread, when a stream could not be reopened and is closed until a later
  // try succeeds: the text says which ("Mikrofon yeniden açılamadı: …"). Once per closing.
  std::function<void(const std::string&)> on_stream_lost;
};
inline constexpr std::chrono::milliseconds kMaxReopenPause{30000};

// Starts the audio thread on the named devices (none, or a name no device has: the default
// device) and waits for it to report. An engine still closing (one just stopped) is waited for
// first, so that the host lists the devices present now. Blocks the caller for up to
// `start_timeout` for each of the two.
std::variant<AudioStop, std::string> start_audio(std::shared_ptr<Shared> shared,
                                                 Outgoing::Sender outgoing,
                                                 std::optional<std::string> input,
                                                 std::optional<std::string> output,
                                                 const AudioOptions& options);

}  // namespace orvane::voice
