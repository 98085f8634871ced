// The audio engine against a fake host: capture framing and gating, the mixer, the resampler's
// carried phase, and the audio thread's device choice and failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "fake_audio_host.h"
#include "voice/engine.h"

namespace orvane::voice {
namespace {

using testing::FakeAudioHost;

std::vector<float> constant(std::size_t n, float value) { return std::vector<float>(n, value); }

std::uint16_t seq_of(const Bytes& datagram) {
  return static_cast<std::uint16_t>((datagram[1] << 8) | datagram[2]);
}

std::vector<Bytes> drain(Outgoing::Receiver& rx) {
  std::vector<Bytes> out;
  while (auto d = rx.try_pop()) out.push_back(std::move(*d));
  return out;
}

// Waits for a condition another thread brings about, without sleeping blind.
template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(VoiceResamplerTest, CarriesItsPhaseAcrossBlocks) {
  // 44 100 → 48 000 on a ramp: output j lies at input position j × 0.91875.
  Resampler resampler(44100.0 / 48000.0);
  std::vector<float> out;
  std::vector<std::size_t> per_block;
  for (int block = 0; block < 10; ++block) {
    std::vector<float> ramp(441);
    for (int i = 0; i < 441; ++i) ramp[i] = static_cast<float>(block * 441 + i);
    const std::size_t before = out.size();
    resampler.process(ramp.data(), ramp.size(), out);
    per_block.push_back(out.size() - before);
  }
  // 4410 input samples are 4800 at 48 kHz (one more when rounding leaves the last position
  // a hair below the end).
  EXPECT_NEAR(static_cast<double>(out.size()), 4800.5, 0.5);
  for (std::size_t n : per_block) EXPECT_NEAR(static_cast<double>(n), 480.0, 1.0);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const double expected = static_cast<double>(j) * 0.91875;
    if (std::fabs(expected / 441 - std::round(expected / 441)) < 1e-9) continue;  // on a boundary
    // Within a block's last input interval the block's last sample stands in for the next one.
    const double block_end = (std::floor(expected / 441) + 1) * 441 - 1;
    EXPECT_NEAR(out[j], std::min(expected, block_end), 1e-2) << j;
  }
  std::vector<float> empty_out;
  const double pos = resampler.pos();
  resampler.process(nullptr, 0, empty_out);
  EXPECT_TRUE(empty_out.empty());
  EXPECT_EQ(resampler.pos(), pos);
}

struct CaptureFixture {
  explicit CaptureFixture(StreamConfig config) {
    auto [tx, rx] = Outgoing::create();
    capture = std::make_unique<Capture>(config, shared, tx);
    outgoing = std::make_unique<Outgoing::Receiver>(std::move(rx));
  }
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::unique_ptr<Capture> capture;
  std::unique_ptr<Outgoing::Receiver> outgoing;
};

TEST(VoiceCaptureTest, FramesAreGatedNumberedAndEncoded) {
  CaptureFixture f({1, 48000});
  f.capture->process(constant(500, 0.25f).data(), 500);
  EXPECT_TRUE(drain(*f.outgoing).empty());  // 500 samples wait for the next call
  f.capture->process(constant(460, 0.25f).data(), 460);
  auto sent = drain(*f.outgoing);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 963u);
  EXPECT_EQ(sent[0][0], 0x05);
  EXPECT_EQ(seq_of(sent[0]), 0);
  EXPECT_EQ(sent[0][3], mulaw_encode(0.25f));
  EXPECT_FLOAT_EQ(f.shared->level.load(), 0.25f);

  // Below the voice threshold: dropped without using a number; at or above: sent.
  f.capture->process(constant(960, 0.0079f).data(), 960);
  f.capture->process(constant(960, 0.0f).data(), 960);
  f.capture->process(constant(960, 0.0081f).data(), 960);
  sent = drain(*f.outgoing);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(seq_of(sent[0]), 1);

  // Muted: nothing is sent, the level still follows the microphone.
  f.shared->muted = true;
  f.capture->process(constant(960, 0.5f).data(), 960);
  EXPECT_TRUE(drain(*f.outgoing).empty());
  EXPECT_FLOAT_EQ(f.shared->level.load(), 0.5f);
  f.shared->muted = false;

  // The counter wraps from 65535 to 0.
  f.shared->seq = 65535;
  f.capture->process(constant(1920, 0.5f).data(), 1920);
  sent = drain(*f.outgoing);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(seq_of(sent[0]), 65535);
  EXPECT_EQ(seq_of(sent[1]), 0);
}

TEST(VoiceCaptureTest, StereoDownMixAndResampledInput) {
  CaptureFixture stereo({2, 48000});
  std::vector<float> opposite;
  for (int i = 0; i < 960; ++i) opposite.insert(opposite.end(), {0.5f, -0.5f});
  stereo.capture->process(opposite.data(), opposite.size());
  EXPECT_TRUE(drain(*stereo.outgoing).empty());
  EXPECT_FLOAT_EQ(stereo.shared->level.load(), 0.0f);
  // A trailing partial group is averaged over the full channel count.
  std::vector<float> odd{0.4f, 0.2f, 0.6f};
  stereo.capture->process(odd.data(), odd.size());
  EXPECT_NEAR(stereo.shared->level.load(), std::sqrt((0.09f + 0.09f) / 2), 1e-6);

  CaptureFixture cd({1, 44100});
  for (int block = 0; block < 10; ++block) cd.capture->process(constant(441, 0.3f).data(), 441);
  EXPECT_EQ(drain(*cd.outgoing).size(), 5u);  // 4410 samples at 44.1 kHz are 4800 at 48 kHz
}

TEST(VoiceCaptureTest, LinkDownSendsNothing) {
  CaptureFixture f({1, 48000});
  f.shared->link_down = true;
  f.capture->process(constant(960, 0.5f).data(), 960);
  EXPECT_TRUE(drain(*f.outgoing).empty());
  EXPECT_EQ(f.shared->seq.load(), 0);
}

void queue_samples(Shared& shared, const std::string& id, std::size_t n, float value,
                   float volume = 1.0f) {
  std::lock_guard lock(shared.senders_mutex);
  Sender& s = shared.senders[id];
  s.volume = volume;
  for (std::size_t i = 0; i < n; ++i) s.queue.push(value);
}
std::size_t queued(Shared& shared, const std::string& id) {
  std::lock_guard lock(shared.senders_mutex);
  return shared.senders[id].queue.size();
}

TEST(VoiceRenderTest, StartThresholdAndDrainingTheQueue) {
  auto shared = std::make_shared<Shared>();
  Render render({1, 48000}, shared);
  std::vector<float> out(512);
  queue_samples(*shared, "a", 2879, 0.5f);
  render.process(out.data(), out.size());
  EXPECT_EQ(out, constant(512, 0.0f));
  EXPECT_EQ(queued(*shared, "a"), 2879u);

  queue_samples(*shared, "a", 1, 0.5f);
  render.process(out.data(), out.size());
  EXPECT_EQ(out, constant(512, 0.5f));
  EXPECT_EQ(queued(*shared, "a"), 2880u - 512);  // takes exactly what it plays

  for (int i = 0; i < 4; ++i) render.process(out.data(), out.size());
  EXPECT_EQ(queued(*shared, "a"), 320u);
  render.process(out.data(), out.size());  // 320 left: plays them, then silence
  EXPECT_EQ(out[319], 0.5f);
  EXPECT_EQ(out[320], 0.0f);
  queue_samples(*shared, "a", 2000, 0.5f);  // not playing any more: waits for 2880 again
  render.process(out.data(), out.size());
  EXPECT_EQ(out, constant(512, 0.0f));
}

TEST(VoiceRenderTest, PlaysEverySampleInOrderAcrossCallbacks) {
  auto shared = std::make_shared<Shared>();
  {
    std::lock_guard lock(shared->senders_mutex);
    for (int i = 0; i < 4000; ++i) shared->senders["a"].queue.push(static_cast<float>(i) / 8192);
  }
  Render render({1, 48000}, shared);
  std::vector<float> played;
  for (std::size_t size : {480u, 512u, 7u, 1024u, 977u}) {
    std::vector<float> out(size);
    render.process(out.data(), out.size());
    played.insert(played.end(), out.begin(), out.end());
  }
  for (std::size_t i = 0; i < played.size(); ++i) {
    ASSERT_EQ(played[i], static_cast<float>(i) / 8192) << i;
  }
}

TEST(VoiceRenderTest, ResampledOutputTakesWhatItPlays) {
  auto shared = std::make_shared<Shared>();
  queue_samples(*shared, "a", 16000, 0.25f);
  Render render({1, 44100}, shared);
  std::vector<float> out(441);
  for (int i = 0; i < 20; ++i) {
    render.process(out.data(), out.size());
    EXPECT_EQ(out, constant(441, 0.25f)) << i;
  }
  // 8820 samples at 44.1 kHz are 9600 at 48 kHz, give or take the sample being interpolated.
  const std::size_t taken = 16000 - queued(*shared, "a");
  EXPECT_NEAR(static_cast<double>(taken), 9600.0, 1.0);
}

TEST(VoiceRenderTest, VolumeClampAllChannelsAndDeafen) {
  auto shared = std::make_shared<Shared>();
  queue_samples(*shared, "a", 3000, 1.0f, 2.0f);
  queue_samples(*shared, "b", 3000, 1.0f, 2.0f);
  queue_samples(*shared, "c", 3000, -0.25f, 0.5f);
  Render stereo({2, 48000}, shared);
  std::vector<float> out(8);
  stereo.process(out.data(), out.size());
  EXPECT_EQ(out, constant(8, 1.0f));

  {
    std::lock_guard lock(shared->senders_mutex);
    shared->senders.erase("a");
    shared->senders.erase("b");
  }
  stereo.process(out.data(), out.size());
  EXPECT_EQ(out, constant(8, -0.125f));

  shared->deafened = true;
  const std::size_t before = queued(*shared, "c");
  stereo.process(out.data(), out.size());
  EXPECT_EQ(out, constant(8, 0.0f));
  EXPECT_EQ(queued(*shared, "c"), before);
}

struct Started {
  std::variant<AudioStop, std::string> result;
  Outgoing::Receiver outgoing;
};

Started start(const std::shared_ptr<FakeAudioHost>& host, std::optional<std::string> input,
              std::optional<std::string> output, std::shared_ptr<Shared> shared = nullptr,
              std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto [tx, rx] = Outgoing::create();
  if (!shared) shared = std::make_shared<Shared>();
  auto result = start_audio(shared, tx, std::move(input), std::move(output),
                            AudioOptions{host->factory(), timeout});
  return Started{std::move(result), std::move(rx)};
}

TEST(VoiceAudioThreadTest, ChoosesDevicesByExactNameElseTheDefault) {
  struct Case {
    std::optional<std::string> input, output;
    std::string used_input, used_output;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Mic", "Speakers"},
      {"Headset", "Headset", "Headset", "Headset"},
      {"headset", "Mic", "Mic", "Speakers"},  // case differs; "Mic" has no output
      {"Nowhere", "Speakers", "Mic", "Speakers"},
  };
  for (const Case& c : cases) {
    auto host = FakeAudioHost::standard();
    Started s = start(host, c.input, c.output);
    ASSERT_TRUE(std::holds_alternative<AudioStop>(s.result)) << std::get<std::string>(s.result);
    EXPECT_EQ(host->streams->input_device, c.used_input);
    EXPECT_EQ(host->streams->output_device, c.used_output);
    EXPECT_EQ(host->open_streams(), 2);
    std::get<AudioStop>(s.result).stop();
    EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
  }
}

TEST(VoiceAudioThreadTest, StreamsCarryAudioUntilStopped) {
  auto host = FakeAudioHost::standard();
  auto shared = std::make_shared<Shared>();
  Started s = start(host, std::nullopt, std::nullopt, shared);
  ASSERT_TRUE(std::holds_alternative<AudioStop>(s.result));
  ASSERT_TRUE(host->capture(constant(960, 0.5f)));
  EXPECT_EQ(drain(s.outgoing).size(), 1u);
  queue_samples(*shared, "a", 3000, 0.5f);
  EXPECT_EQ(host->render(4), constant(4, 0.5f));

  ::testing::internal::CaptureStderr();
  host->streams->input_error("overrun");
  host->streams->output_error("device lost");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "voice input err: overrun\nvoice output err: device lost\n");
  EXPECT_TRUE(host->capture(constant(960, 0.5f)));  // errors leave the streams running

  s.result = std::string();  // dropping the stop sender stops the thread
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
  EXPECT_FALSE(host->capture(constant(960, 0.5f)));
}

TEST(VoiceXrunWatchTest, OnlyXrunsThatKeepComingCount) {
  struct Case {
    const char* pattern;  // one call each, repeated: 'x' an xrun, '.' a clean call
    int calls_until_due;  // 0: never within 10 000 calls
  };
  const Case cases[] = {
      {".", 0},
      {"x.........", 0},  // a lone xrun now and then
      {"x....", 0},       // one call in five: the score stays put
      {"x", XrunWatch::kLimit / 4},
      {"xx.", 34},  // two in three: +7 every three calls
  };
  for (const Case& c : cases) {
    XrunWatch watch;
    int due_at = 0;
    const std::string pattern = c.pattern;
    for (int call = 1; call <= 10000 && due_at == 0; ++call) {
      if (watch.note(pattern[(call - 1) % pattern.size()] == 'x')) due_at = call;
    }
    EXPECT_EQ(due_at, c.calls_until_due) << c.pattern;
  }
}

TEST(VoiceAudioThreadTest, AStreamWhoseXrunsKeepComingIsReopenedWithMoreBuffering) {
  auto host = FakeAudioHost::standard();
  auto shared = std::make_shared<Shared>();
  shared->muted = true;
  Started s = start(host, std::nullopt, std::nullopt, shared);
  ASSERT_TRUE(std::holds_alternative<AudioStop>(s.result));
  EXPECT_EQ(host->latencies(true), std::vector<double>{kStartLatency});
  EXPECT_EQ(host->latencies(false), std::vector<double>{kStartLatency});

  // An output that runs dry at every call is reopened with twice the buffering, again and again
  // up to the ceiling. Each reopening is waited for by the calls it takes, not by the clock.
  ::testing::internal::CaptureStderr();
  for (double latency : {0.1, 0.2, 0.4}) {
    EXPECT_TRUE(eventually([&] {
      host->render(480, true);
      return host->latencies(false).back() == latency;
    })) << latency;
  }
  EXPECT_TRUE(eventually([&] {
    host->capture(constant(480, 0.0f), true);
    return host->latencies(true).size() == 2;
  }));
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("voice output: xruns kept coming; reopened with 400 ms of buffering\n"),
            std::string::npos)
      << reported;
  // At the ceiling the stream is kept: thousands more xruns open nothing new.
  for (int call = 0; call < 2000; ++call) host->render(480, true);
  EXPECT_EQ(host->latencies(false).size(), 4u);
  EXPECT_EQ(host->latencies(true), (std::vector<double>{kStartLatency, 2 * kStartLatency}));
  EXPECT_EQ(host->open_streams(), 2);
  EXPECT_EQ(host->render(4), constant(4, 0.0f));  // still fed
  EXPECT_TRUE(drain(s.outgoing).empty());          // muted: nothing captured went out

  s.result = std::string();
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
}

TEST(VoiceAudioThreadTest, AStreamThatCannotBeReopenedIsReportedOnceAndTriedAgain) {
  auto host = FakeAudioHost::standard();
  struct Reports {
    std::mutex mutex;
    std::vector<std::string> texts;
  };
  auto reports = std::make_shared<Reports>();
  const auto reported = [&] {
    std::lock_guard lock(reports->mutex);
    return reports->texts;
  };
  AudioOptions options(host->factory(), std::chrono::seconds(5));
  options.reopen_pause = std::chrono::milliseconds(1);
  options.on_stream_lost = [reports](const std::string& text) {
    std::lock_guard lock(reports->mutex);
    reports->texts.push_back(text);
  };
  auto [tx, rx] = Outgoing::create();
  auto result = start_audio(std::make_shared<Shared>(), tx, std::nullopt, std::nullopt, options);
  ASSERT_TRUE(std::holds_alternative<AudioStop>(result));

  // The microphone's xruns keep coming, and the device refuses to open again.
  host->fail("open_input", "busy");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(eventually([&] { return !host->capture(constant(480, 0.0f), true); }));
  EXPECT_TRUE(eventually([&] { return host->failed_opens() >= 3; }));  // tried again and again
  EXPECT_EQ(reported(), std::vector<std::string>{"Mikrofon yeniden açılamadı: busy"});

  // Once the device opens again, so does the microphone, at the larger buffering.
  host->recover("open_input");
  EXPECT_TRUE(eventually([&] { return host->capture(constant(960, 0.5f)); }));
  EXPECT_EQ(host->latencies(true), (std::vector<double>{kStartLatency, 2 * kStartLatency}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("voice input: reopened\n"), std::string::npos);
  EXPECT_EQ(reported().size(), 1u);

  result = std::string();
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
}

TEST(VoiceAudioThreadTest, FailureTextsLeaveNoStreamOpen) {
  struct Case {
    std::string step;
    std::string text;
  };
  const Case cases[] = {
      {"input_config", "Mikrofon yapılandırması: E"}, {"open_input", "Mikrofon açılamadı: E"},
      {"output_config", "Hoparlör yapılandırması: E"}, {"open_output", "Hoparlör açılamadı: E"},
      {"start_input", "Mikrofon başlatılamadı: E"},   {"start_output", "Hoparlör başlatılamadı: E"},
  };
  for (const Case& c : cases) {
    auto host = FakeAudioHost::standard();
    host->failures[c.step] = "E";
    Started s = start(host, std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(s.result)) << c.step;
    EXPECT_EQ(std::get<std::string>(s.result), c.text);
    EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; })) << c.step;
  }

  for (bool no_input : {true, false}) {
    auto host = FakeAudioHost::standard();
    (no_input ? host->default_in : host->default_out).reset();
    Started s = start(host, std::nullopt, "Nowhere");
    EXPECT_EQ(std::get<std::string>(s.result), "Ses cihazı bulunamadı");
  }
}

TEST(VoiceAudioThreadTest, AHostThatNeverAnswersTimesOut) {
  auto host = FakeAudioHost::standard();
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  AudioHostFactory slow = [host, opened] {
    opened.wait();
    return std::static_pointer_cast<AudioHost>(host);
  };
  auto [tx, rx] = Outgoing::create();
  auto result = start_audio(std::make_shared<Shared>(), tx, std::nullopt, std::nullopt,
                            AudioOptions{slow, std::chrono::milliseconds(20)});
  EXPECT_EQ(std::get<std::string>(result), "Ses cihazı yanıt vermedi");
  gate->set_value();  // the late thread opens its streams, finds nobody waiting and closes them
  EXPECT_TRUE(eventually([&] { return host->opened_ever() == 2 && host->open_streams() == 0; }));
}

}  // namespace
}  // namespace orvane::voice
