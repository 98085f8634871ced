// CPU cost of the audio engine's callbacks, as a fraction of the real time they cover: capture
// (down-mix, level, resampling, gating, μ-law encoding, queueing) of stereo microphone input, and
// rendering a mix of 8 speakers, each per 20 ms of audio. Thread CPU time is measured.
//   orvane_voice_bench [seconds-of-audio]
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "voice/engine.h"

using namespace orvane::voice;

namespace {

// CPU time of this thread, so other load on the machine does not count.
struct CpuClock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

double capture_cost(std::uint32_t rate, int seconds) {
  auto shared = std::make_shared<Shared>();
  auto [tx, rx] = Outgoing::create();
  Capture capture({2, rate}, shared, tx);
  const std::size_t frames_per_call = rate / 100;  // 10 ms device buffers
  std::vector<float> block(frames_per_call * 2);
  double phase = 0;
  std::size_t sent = 0;
  const int calls = seconds * 100;
  double busy = 0;
  for (int call = 0; call < calls; ++call) {
    for (std::size_t i = 0; i < frames_per_call; ++i) {
      const float s = 0.3f * static_cast<float>(std::sin(phase));
      phase += 2 * M_PI * 440.0 / rate;
      block[2 * i] = s;
      block[2 * i + 1] = s;
    }
    const double start = CpuClock::now();
    capture.process(block.data(), block.size());
    busy += CpuClock::now() - start;
    while (rx.try_pop()) ++sent;
  }
  if (sent < static_cast<std::size_t>(seconds * 50 - 1)) std::fprintf(stderr, "only %zu frames sent\n", sent);
  return busy / seconds;
}

double render_cost(std::uint32_t rate, int seconds, int speakers) {
  auto shared = std::make_shared<Shared>();
  Render render({2, rate}, shared);
  const std::size_t frames = 960 * rate / kSampleRate;  // one 20 ms buffer per call
  std::vector<float> out(frames * 2);
  const int calls = seconds * 50;
  double busy = 0;
  for (int call = 0; call < calls; ++call) {
    {
      // What the receive loop delivers per 20 ms, outside the measured time.
      std::lock_guard lock(shared->senders_mutex);
      for (int s = 0; s < speakers; ++s) {
        Sender& speaker = shared->senders["speaker-" + std::to_string(s)];
        for (std::size_t i = 0; i < kFrameSamples; ++i) speaker.queue.push(0.01f * static_cast<float>(s));
      }
    }
    const double start = CpuClock::now();
    render.process(out.data(), out.size());
    busy += CpuClock::now() - start;
  }
  return busy / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::printf("%-34s %14s\n", "work (per second of audio)", "CPU / realtime");
  for (std::uint32_t rate : {48000u, 44100u}) {
    std::printf("capture+encode, stereo %5u Hz    %13.5f%%\n", rate, 100 * capture_cost(rate, seconds));
  }
  for (std::uint32_t rate : {48000u, 44100u}) {
    std::printf("mix 8 speakers, stereo %5u Hz    %13.5f%%\n", rate, 100 * render_cost(rate, seconds, 8));
  }
  return 0;
}
