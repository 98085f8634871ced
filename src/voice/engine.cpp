/*
 * Runs the voice engine's audio on one detached thread per engine, which opens the input and
 * output streams and then sleeps until stopped, reopening a stream with more buffering when its
 * callbacks see too many xruns and retrying one that could not be reopened. The capture callback
 * downmixes, measures the level, resamples to kSampleRate and queues voiced frames as mu-law
 * datagrams; the render callback mixes the speakers' queues and resamples to the device.
 * start_audio waits on a promise for the thread's report, and the AudioStop channel carries stop
 * and reopen requests to it.
 */
#include "voice/engine.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>
#include <utility>

#include "voice/protocol.h"

namespace orvane::voice {

// Linear interpolation across blocks: pos_ is the next output's position in input samples from
// this block's start, carried into the next block by subtracting n. With step_ 2 and pos_ 0 on 5
// samples, outputs come from 0, 2 and 4, and pos_ ends at 6 - 5 = 1.
void Resampler::process(const float* block, std::size_t n, std::vector<float>& out) {
  if (n == 0) return;
  while (pos_ < static_cast<double>(n)) {
    const auto i = static_cast<long>(std::floor(pos_));
    // A position before the block's first sample interpolates from the previous block's last
    // sample, kept in last_.
    const float a = i < 0 ? last_ : block[i];
    // Past the block's last sample the next one has not arrived, so the last sample is held.
    const float b = static_cast<std::size_t>(i + 1) < n ? block[i + 1] : block[n - 1];
    out.push_back(a + (b - a) * static_cast<float>(pos_ - static_cast<double>(i)));
    pos_ += step_;
  }
  pos_ -= static_cast<double>(n);
  last_ = block[n - 1];
}

// Each xrun adds 4 and each clean call takes 1 away, down to 0, so scattered xruns fade while a
// run of them (n in a row score 4n) reaches kLimit; reaching it resets the score and answers true.
bool XrunWatch::note(bool xrun) {
  score_ = xrun ? score_ + 4 : std::max(0, score_ - 1);
  if (score_ < kLimit) return false;
  score_ = 0;
  return true;
}

// The input samples process needs to give at least `outputs` samples: the last sits at pos_ +
// (outputs - 1) * step_. With pos_ 0.5, step_ 0.5 and 4 outputs, last_pos is 2.0 and 3 inputs are
// asked for; process then gives 5 (0.5 to 2.5).
std::size_t Resampler::input_needed(std::size_t outputs) const {
  if (outputs == 0) return 0;
  const double last_pos = pos_ + static_cast<double>(outputs - 1) * step_;
  return static_cast<std::size_t>(std::max(0.0, std::floor(last_pos))) + 1;
}

Capture::Capture(StreamConfig config, std::shared_ptr<Shared> shared, Outgoing::Sender outgoing)
    : config_(config),
      shared_(std::move(shared)),
      outgoing_(std::move(outgoing)),
      resampler_(static_cast<double>(config.sample_rate) / kSampleRate) {
  mono_.reserve(4096);
  pending_.reserve(48000);
}

void Capture::process(const float* samples, std::size_t count) {
  const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
  mono_.clear();
  // Averages each frame's channels into one mono sample; a trailing partial frame is still divided
  // by the full channel count, and 0 channels counts as mono.
  for (std::size_t at = 0; at < count; at += channels) {
    const std::size_t end = std::min(count, at + channels);
    float sum = 0.0f;
    for (std::size_t i = at; i < end; ++i) sum += samples[i];
    mono_.push_back(sum / static_cast<float>(channels));
  }

  // The level is the RMS of the whole block, stored even while muted; an empty block stores 0.
  float squares = 0.0f;
  for (float s : mono_) squares += s * s;
  const auto n = static_cast<float>(std::max<std::size_t>(mono_.size(), 1));
  shared_->level.store(std::sqrt(squares / n), std::memory_order_relaxed);

  if (config_.sample_rate == kSampleRate) {
    pending_.insert(pending_.end(), mono_.begin(), mono_.end());
  } else {
    resampler_.process(mono_.data(), mono_.size(), pending_);
  }

  // Cuts pending_ into frames of kFrameSamples; frames that are muted, come while the link is down
  // or are quieter than kVoiceThreshold are consumed unsent, and a remainder shorter than a frame
  // waits for the next call.
  std::size_t taken = 0;
  while (pending_.size() - taken >= kFrameSamples) {
    const float* frame = pending_.data() + taken;
    taken += kFrameSamples;
    if (shared_->muted.load(std::memory_order_relaxed)) continue;
    // A session whose link to the server failed captures nothing more for it.
    if (shared_->link_down.load(std::memory_order_relaxed)) continue;
    float frame_squares = 0.0f;
    for (std::size_t i = 0; i < kFrameSamples; ++i) frame_squares += frame[i] * frame[i];
    if (std::sqrt(frame_squares / static_cast<float>(kFrameSamples)) < kVoiceThreshold) continue;
    std::array<std::uint8_t, kFrameSamples> encoded;
    for (std::size_t i = 0; i < kFrameSamples; ++i) encoded[i] = mulaw_encode(frame[i]);
    // Advances only for frames sent, wrapping at 16 bits.
    const std::uint16_t seq = shared_->seq.fetch_add(1, std::memory_order_relaxed);
    outgoing_.push(build_audio(seq, encoded));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(taken));
}

Render::Render(StreamConfig config, std::shared_ptr<Shared> shared)
    : config_(config),
      shared_(std::move(shared)),
      resampler_(static_cast<double>(kSampleRate) / config.sample_rate) {
  mix_.reserve(8192);
  converted_.reserve(8192);
}

// Fills mix_ with n samples summed from every speaker's queue, each scaled by its volume; the sum
// is not limited here, process clamps it.
void Render::mix(std::size_t n) {
  mix_.assign(n, 0.0f);
  if (shared_->deafened.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(shared_->senders_mutex);
  for (auto& [id, speaker] : shared_->senders) {
    // A speaker starts only once its queue holds kStartThreshold samples and stops when it runs
    // dry, so it must refill to the threshold before it is heard again.
    if (!speaker.playing) {
      if (speaker.queue.size() < kStartThreshold) continue;
      speaker.playing = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (speaker.queue.empty()) {
        speaker.playing = false;
        break;
      }
      mix_[i] += speaker.queue.pop() * speaker.volume;
    }
  }
}

void Render::process(float* out, std::size_t count) {
  const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
  const std::size_t frames = count / channels;
  const float* played = nullptr;
  std::size_t available = 0;
  if (config_.sample_rate == kSampleRate) {
    mix(frames);
    played = mix_.data();
    available = frames;
  } else {
    // converted_ carries samples left from the previous call, so only the frames still missing are
    // mixed, sized through input_needed; frames still unfilled play silence.
    const std::size_t missing = frames > converted_.size() ? frames - converted_.size() : 0;
    mix(resampler_.input_needed(missing));
    resampler_.process(mix_.data(), mix_.size(), converted_);
    played = converted_.data();
    available = converted_.size();
  }
  for (std::size_t f = 0; f < frames; ++f) {
    const float value = std::clamp(f < available ? played[f] : 0.0f, -1.0f, 1.0f);
    for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = value;
  }
  for (std::size_t i = frames * channels; i < count; ++i) out[i] = 0.0f;
  if (config_.sample_rate != kSampleRate) {
    const std::size_t used = std::min(frames, converted_.size());
    converted_.erase(converted_.begin(), converted_.begin() + static_cast<long>(used));
  }
}

void AudioStop::stop() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    // Set under the mutex so the audio thread's wait predicate cannot miss the notification.
    channel_->stopped = true;
  }
  channel_->changed.notify_all();
  channel_.reset();
}

namespace {

using Ready = std::promise<std::optional<std::string>>;

// The audio threads alive. PortAudio reads the machine's devices when it is first opened and
// keeps that list while anyone holds it open, so a new engine waits for the old ones to let go:
// then it sees the devices present now, also one plugged in during the session.
class RunningEngines {
 public:
  static RunningEngines& instance() {
    static RunningEngines engines;
    return engines;
  }
  // Waits up to `timeout` for every engine to end (after that, starts beside the stuck one).
  void wait_for_none(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, timeout, [&] { return running_ == 0; });
  }
  void started() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void ended() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    ended_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

// A name is matched exactly among devices of the right direction, the first in host order winning;
// no name, or no match, falls back to the host's default.
std::optional<AudioDevice> find_device(AudioHost& host, const std::optional<std::string>& name,
                                       bool input) {
  if (name) {
    for (const AudioDevice& device : host.devices()) {
      if ((input ? device.input : device.output) && device.name == *name) return device;
    }
  }
  return input ? host.default_input() : host.default_output();
}

template <class T>
std::string* error_of(AudioResult<T>& result) {
  return std::get_if<std::string>(&result);
}

// Asks the audio thread, from a stream's callback, to reopen that stream.
void request_reopen(AudioStop::Channel& channel, bool input) {
  {
    std::lock_guard lock(channel.mutex);
    (input ? channel.reopen_input : channel.reopen_output) = true;
  }
  channel.changed.notify_all();
}

using Clock = std::chrono::steady_clock;

// One direction of the engine: its configuration (whose latency grows when the stream is
// reopened), how to open a stream on its device (each with a fresh xrun watch) and the stream.
// A stream that could not be reopened is tried again at `retry_at`.
struct Direction {
  bool input = false;
  StreamConfig config;
  std::function<AudioResult<std::unique_ptr<AudioStream>>(StreamConfig)> open;
  std::unique_ptr<AudioStream> stream;
  std::optional<Clock::time_point> retry_at;
  std::chrono::milliseconds retry_pause{0};

  const char* name() const { return input ? "voice input" : "voice output"; }
  const char* lost_text() const {
    return input ? "Mikrofon yeniden açılamadı: " : "Hoparlör yeniden açılamadı: ";
  }
};

StreamErrorCallback print_errors(const char* direction) {
  return [direction](const std::string& text) {
    std::fprintf(stderr, "%s err: %s\n", direction, text.c_str());
  };
}

// Opens and starts the direction's stream at its configuration; the layer's text on failure.
std::optional<std::string> open_stream(Direction& direction) {
  // A stream that opens but fails to start is closed again, so stream is empty on any failure.
  auto opened = direction.open(direction.config);
  if (auto* e = error_of(opened)) return *e;
  direction.stream = std::move(std::get<std::unique_ptr<AudioStream>>(opened));
  if (auto e = direction.stream->start()) {
    direction.stream.reset();
    return e;
  }
  return std::nullopt;
}

// A stream that could not be opened again: the session is told once, and it is tried again
// after a pause that doubles with each failed try.
void schedule_retry(Direction& direction, const std::string& error, const AudioOptions& options) {
  print_errors(direction.name())(error);
  // First failure: the pause starts at reopen_pause, at least 1 ms, and on_stream_lost is told.
  // Later failures double it up to kMaxReopenPause: 500, 1000, 2000 ms for a 500 ms reopen_pause.
  if (!direction.retry_at) {
    direction.retry_pause = std::max(options.reopen_pause, std::chrono::milliseconds(1));
    if (options.on_stream_lost) options.on_stream_lost(direction.lost_text() + error);
  } else {
    direction.retry_pause = std::min(direction.retry_pause * 2, kMaxReopenPause);
  }
  direction.retry_at = Clock::now() + direction.retry_pause;
}

// Replaces a stream whose xruns keep coming with one that buffers twice as much, up to the
// ceiling; a stream at the ceiling is left as it is.
void reopen_with_more_buffering(Direction& direction, const AudioOptions& options,
                                AudioStop::Channel& channel) {
  // While a retry is pending the stream is already closed and retry_if_due deals with it.
  if (direction.config.latency >= kMaxLatency || direction.retry_at) return;
  direction.stream.reset();
  {
    // The closed stream's callbacks may have asked again meanwhile; the new stream starts afresh.
    std::lock_guard lock(channel.mutex);
    (direction.input ? channel.reopen_input : channel.reopen_output) = false;
  }
  // Latency doubles from its current value, 0.02 s becoming 0.04 s, capped at kMaxLatency.
  direction.config.latency = std::min(direction.config.latency * 2, kMaxLatency);
  if (auto e = open_stream(direction)) return schedule_retry(direction, *e, options);
  std::fprintf(stderr, "%s: xruns kept coming; reopened with %d ms of buffering\n", direction.name(),
               static_cast<int>(direction.config.latency * 1000));
}

// Tries again to open a stream that could not be reopened, once its pause is over.
void retry_if_due(Direction& direction, const AudioOptions& options) {
  if (!direction.retry_at || Clock::now() < *direction.retry_at) return;
  if (auto e = open_stream(direction)) return schedule_retry(direction, *e, options);
  // Clearing retry_at makes a later failure a first one again: the session is told again and the
  // pause starts over.
  direction.retry_at.reset();
  std::fprintf(stderr, "%s: reopened\n", direction.name());
}

// Each return before the loop sets the promise once with an error text; both streams running sets
// none. Capture and Render outlive each stream, so their state carries over a reopen.
void audio_thread_body(std::shared_ptr<Shared> shared, Outgoing::Sender outgoing,
                  std::optional<std::string> input_name, std::optional<std::string> output_name,
                  AudioOptions options, std::shared_ptr<AudioStop::Channel> stop,
                  std::shared_ptr<Ready> ready) {
  std::shared_ptr<AudioHost> host = options.host();
  const auto input = find_device(*host, input_name, true);
  const auto output = find_device(*host, output_name, false);
  if (!input || !output) {
    ready->set_value("Ses cihazı bulunamadı");
    return;
  }
  auto in_config = host->default_input_config(*input);
  if (auto* e = error_of(in_config)) {
    ready->set_value("Mikrofon yapılandırması: " + *e);
    return;
  }
  Direction capture_side;
  capture_side.input = true;
  capture_side.config = std::get<StreamConfig>(in_config);
  capture_side.config.latency = kStartLatency;
  auto capture = std::make_shared<Capture>(capture_side.config, shared, std::move(outgoing));
  capture_side.open = [host, capture, stop, device = *input](StreamConfig config) {
    auto watch = std::make_shared<XrunWatch>();
    return host->open_input(
        device, config,
        [capture, stop, watch](const float* samples, std::size_t count, bool xrun) {
          if (watch->note(xrun)) request_reopen(*stop, true);
          capture->process(samples, count);
        },
        print_errors("voice input"));
  };
  auto in_stream = capture_side.open(capture_side.config);
  if (auto* e = error_of(in_stream)) {
    ready->set_value("Mikrofon açılamadı: " + *e);
    return;
  }
  capture_side.stream = std::move(std::get<std::unique_ptr<AudioStream>>(in_stream));
  auto out_config = host->default_output_config(*output);
  if (auto* e = error_of(out_config)) {
    ready->set_value("Hoparlör yapılandırması: " + *e);
    return;
  }
  Direction render_side;
  render_side.config = std::get<StreamConfig>(out_config);
  render_side.config.latency = kStartLatency;
  auto render = std::make_shared<Render>(render_side.config, shared);
  render_side.open = [host, render, stop, device = *output](StreamConfig config) {
    auto watch = std::make_shared<XrunWatch>();
    return host->open_output(
        device, config,
        [render, stop, watch](float* samples, std::size_t count, bool xrun) {
          if (watch->note(xrun)) request_reopen(*stop, false);
          render->process(samples, count);
        },
        print_errors("voice output"));
  };
  auto out_stream = render_side.open(render_side.config);
  if (auto* e = error_of(out_stream)) {
    ready->set_value("Hoparlör açılamadı: " + *e);
    return;
  }
  render_side.stream = std::move(std::get<std::unique_ptr<AudioStream>>(out_stream));
  // Both streams are opened before either starts; any failing step returns, dropping what was
  // opened.
  if (auto e = capture_side.stream->start()) {
    ready->set_value("Mikrofon başlatılamadı: " + *e);
    return;
  }
  if (auto e = render_side.stream->start()) {
    ready->set_value("Hoparlör başlatılamadı: " + *e);
    return;
  }
  ready->set_value(std::nullopt);
  ready.reset();
  // Sleeps until stopped, waking only when a stream asks to be reopened or a closed one is due
  // for another try.
  for (;;) {
    bool reopen_input = false;
    bool reopen_output = false;
    {
      std::unique_lock lock(stop->mutex);
      const auto woken = [&] { return stop->stopped || stop->reopen_input || stop->reopen_output; };
      // The wait has a deadline only while a direction awaits a retry, the earliest one; otherwise
      // it sleeps until notified, the predicate guarding against spurious wake-ups.
      std::optional<Clock::time_point> next_try;
      for (const Direction* side : {&capture_side, &render_side}) {
        if (side->retry_at && (!next_try || *side->retry_at < *next_try)) next_try = side->retry_at;
      }
      if (next_try) stop->changed.wait_until(lock, *next_try, woken);
      else stop->changed.wait(lock, woken);
      if (stop->stopped) break;
      // Requests are taken and cleared under the lock and handled outside it, so callbacks can
      // raise new ones meanwhile.
      reopen_input = std::exchange(stop->reopen_input, false);
      reopen_output = std::exchange(stop->reopen_output, false);
    }
    if (reopen_output) reopen_with_more_buffering(render_side, options, *stop);
    if (reopen_input) reopen_with_more_buffering(capture_side, options, *stop);
    retry_if_due(render_side, options);
    retry_if_due(capture_side, options);
  }
  render_side.stream.reset();
  capture_side.stream.reset();
  shared->level.store(0.0f, std::memory_order_relaxed);  // no microphone, no level
}

void audio_thread(std::shared_ptr<Shared> shared, Outgoing::Sender outgoing,
                  std::optional<std::string> input_name, std::optional<std::string> output_name,
                  AudioOptions options, std::shared_ptr<AudioStop::Channel> stop,
                  std::shared_ptr<Ready> ready) {
  // Counts the engine as ended on every way out of the thread, exceptions included, letting the
  // next start_audio proceed.
  struct Running {
    ~Running() { RunningEngines::instance().ended(); }
  } running;
  try {
    audio_thread_body(std::move(shared), std::move(outgoing), std::move(input_name),
                      std::move(output_name), std::move(options), std::move(stop), ready);
  } catch (const std::exception& e) {
    try {
      // The exception's text becomes the start failure; when the promise was already set this
      // throws future_error, which is ignored.
      if (ready) ready->set_value(std::string(e.what()));
    } catch (const std::future_error&) {
    }
  }
}

}  // namespace

std::variant<AudioStop, std::string> start_audio(std::shared_ptr<Shared> shared,
                                                 Outgoing::Sender outgoing,
                                                 std::optional<std::string> input,
                                                 std::optional<std::string> output,
                                                 const AudioOptions& options) {
  auto channel = std::make_shared<AudioStop::Channel>();
  AudioStop stop(channel);
  auto ready = std::make_shared<Ready>();
  auto reported = ready->get_future();
  // This wait and the wait for the report each take up to start_timeout, so a start can take twice
  // it.
  RunningEngines::instance().wait_for_none(options.start_timeout);
  // Counted before the thread exists, so a concurrent start waits for it; a failed thread creation
  // undoes it.
  RunningEngines::instance().started();
  try {
    std::thread thread(audio_thread, std::move(shared), std::move(outgoing), std::move(input),
                       std::move(output), options, channel, ready);
    pthread_setname_np(thread.native_handle(), "voice-audio");
    thread.detach();
  } catch (const std::system_error& e) {
    RunningEngines::instance().ended();
    return std::string(e.what());
  }
  // Drops this side's promise so the thread holds the last ones; if it ends without setting a
  // value, get throws broken_promise.
  ready.reset();
  if (reported.wait_for(options.start_timeout) != std::future_status::ready) {
    return std::string("Ses cihazı yanıt vermedi");
  }
  std::optional<std::string> failure;
  try {
    failure = reported.get();
  } catch (const std::future_error&) {
    failure = "Ses cihazı yanıt vermedi";  // the thread ended without reporting
  }
  if (failure) return *failure;
  return stop;
}

}  // namespace orvane::voice
