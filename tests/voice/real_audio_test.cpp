// The real audio path: PortAudio through ALSA's PulseAudio plug-in to a throwaway PulseAudio
// daemon with two null sinks. A tone played into "voice_in" is the microphone (its monitor is the
// default source); what the program plays lands in "voice_out", recorded from its monitor.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/runtime.h"
#include "fake_voice_server.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"
#include "voice/audio_host.h"

// Declared for spawn, which hands a copy of the current environment on to each child.
extern char** environ;

namespace orvane {
namespace {

using namespace std::chrono_literals;
using voice::Bytes;
using voice::testing::FakeVoiceServer;

// The rate for the generated tones and for 960-sample windows, which last 20 ms at this rate.
constexpr int kRate = 48000;

// Runs argv[0] found on PATH, with extra_env placed ahead of this process's environment, and
// returns the child's pid, or -1 if it could not start. The strings must outlive posix_spawnp
// because args and env point into them.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_strings = extra_env;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  return pid;
}

// Skips the -1 of a failed spawn; otherwise sends SIGTERM and reaps the child.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// True only when the command exits with status 0; all its output is discarded.
bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

float rms(const float* samples, std::size_t n) {
  // Sums in double, and an empty range gives 0 instead of dividing by zero.
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += samples[i] * samples[i];
  return n == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / n));
}

// A sine at kRate; its RMS is amplitude over √2, so the default 0.4 gives about 0.28, well above
// the 0.1 thresholds the test checks.
std::vector<float> tone(std::size_t n, double frequency = 440.0, float amplitude = 0.4f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * i / kRate));
  }
  return out;
}

class VoiceRealAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id gives each run its own directory and socket.
    dir_ = std::filesystem::temp_directory_path() /
           ("orvane-voice-pulse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string socket = (dir_ / "native").string();
    // A foreground PulseAudio daemon that accepts anonymous clients on a socket in dir_, with two
    // null sinks; HOME and the runtime paths also point into dir_.
    daemon_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--disable-shm=yes", "--use-pid-file=no", "--log-target=file:" + (dir_ / "log").string(),
                     "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                     "-L", "module-null-sink sink_name=voice_in rate=48000",
                     "-L", "module-null-sink sink_name=voice_out rate=44100"},
                    {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                     "PULSE_RUNTIME_PATH=" + (dir_ / "run").string()});
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // PULSE_SERVER is set before every later spawn copies environ, so pactl, pacat, parec and this
    // process's own audio reach that socket. If the daemon never answers pactl info within 10 s,
    // setup returns with ready_ false.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(ready_ = run_quietly("pactl info"))) {
      if (daemon_ <= 0 || std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(50ms);  // an outside process starting up: nothing to inject
    }
    // ready_ stays true only if both defaults are set: the voice_in monitor as the microphone and
    // voice_out as the speaker.
    ready_ = run_quietly("pactl set-default-source voice_in.monitor") &&
             run_quietly("pactl set-default-sink voice_out");
    // The microphone: 60 s of tone into voice_in, played in real time.
    const auto samples = tone(60 * kRate);
    // 60 s at 48 kHz is 2,880,000 float32 samples, written raw to match pacat's format flags.
    std::ofstream(dir_ / "tone.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    player_ = spawn({"pacat", "--playback", "--raw", "--device=voice_in", "--format=float32le",
                     "--rate=48000", "--channels=1", (dir_ / "tone.raw").string()}, {});
    // parec keeps appending voice_out's monitor to out.raw while the tests run, so loudest_output
    // sees all played so far.
    recorder_ = spawn({"parec", "--raw", "--device=voice_out.monitor", "--format=float32le",
                       "--rate=48000", "--channels=1", "--file-format=raw",
                       (dir_ / "out.raw").string()}, {});
  }
  static void TearDownTestSuite() {
    // The clients are stopped before the daemon they are connected to, then the directory and its
    // recordings are deleted.
    stop(recorder_);
    stop(player_);
    stop(daemon_);
    std::filesystem::remove_all(dir_);
  }

  // The loudest 20 ms window recorded from the speakers so far.
  static float loudest_output() {
    std::ifstream in(dir_ / "out.raw", std::ios::binary);
    // Reads the whole file on every call; a missing or empty file gives 0.
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* samples = reinterpret_cast<const float*>(raw.data());
    const std::size_t n = raw.size() / sizeof(float);
    float loudest = 0;
    // A partial window at the end of the recording is left out.
    for (std::size_t at = 0; at + 960 <= n; at += 960) loudest = std::max(loudest, rms(samples + at, 960));
    return loudest;
  }

  static inline std::filesystem::path dir_;
  static inline pid_t daemon_ = -1, player_ = -1, recorder_ = -1;
  static inline bool ready_ = false;
};

// Before any sound server is set up: ALSA then finds no card and JACK no server, and each says
// so many times over while the devices are listed.
TEST(VoiceSystemAudioHost, ListingDevicesLeavesStandardErrorQuiet) {
  ::testing::internal::CaptureStderr();
  // Opened and listed twice, so a second host in the same process is held to the same rule.
  for (int listing = 0; listing < 2; ++listing) {
    auto host = voice::open_system_audio_host();
    host->devices();
    host->default_input();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(VoiceRealAudioTest, ToneInBecomesAudioOutAndServerAudioIsPlayed) {
  // Fails first if setup gave up; the daemon's log in dir_ shows why.
  ASSERT_TRUE(ready_) << "pulseaudio could not be started (scripts/setup installs it); log in "
                      << (dir_ / "log");
  orvane::testing::FakeApp app;
  Runtime runtime(2, 2);
  ManagedStates states;
  Dispatcher dispatcher(command_table(), CommandContext{app, states, runtime});
  FakeVoiceServer server;
  // Dispatches one command and waits up to 30 s for its answer.
  auto call = [&](const std::string& name, Json args = Json::object()) {
    orvane::testing::PendingCall pending(name, std::move(args));
    dispatcher.dispatch(pending.call());
    return pending.answer(30s);
  };

  const Json devices = call("voice_devices").value;
  EXPECT_FALSE(devices["inputs"].empty()) << devices;
  EXPECT_FALSE(devices["default_output"].is_null()) << devices;

  const Answer connected =
      call("voice_connect", Json{{"host", "127.0.0.1"}, {"port", server.port()}, {"apiKey", "k"},
                                 {"apiSecret", "s"}, {"userId", "me"}, {"displayName", "Ben"}});
  ASSERT_TRUE(connected.ok) << connected.value;
  ASSERT_TRUE(call("voice_join", Json{{"roomId", "lobby"}}).ok);

  // The tone reaches the server as μ-law frames.
  ASSERT_TRUE(server.wait_for(voice::kAudio, 10, 10s)) << "no AUDIO from the microphone";
  // The last frame logged, so the microphone had been sending for at least 10 frames.
  const Bytes frame = server.received_of(voice::kAudio).back();
  ASSERT_EQ(frame.size(), 963u);
  const voice::DecodeTable table = voice::mulaw_decode_table();
  std::vector<float> decoded;
  // Samples start after the 3-byte header; the 440 Hz tone at 0.4 decodes to an RMS near 0.28, so
  // above 0.1 means the tone was carried rather than silence.
  for (std::size_t i = 3; i < frame.size(); ++i) decoded.push_back(table[frame[i]]);
  EXPECT_GT(rms(decoded.data(), decoded.size()), 0.1f);

  // Another user's voice is played on the speakers.
  const auto voice_of_bob = tone(960 * 50, 300.0, 0.5f);
  // at runs 0, 960, … 9600, so 11 frames of the 300 Hz tone are sent before the break.
  for (std::size_t at = 0; at < voice_of_bob.size(); at += 960) {
    Bytes samples;
    for (std::size_t i = 0; i < 960; ++i) samples.push_back(voice::mulaw_encode(voice_of_bob[at + i]));
    server.send(FakeVoiceServer::audio_from("bob", samples));
    if (at == 960 * 10) break;  // a few frames ahead, then in step with playback below
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Sends one constant frame every 20 ms until the recording holds a loud window or 10 s pass.
  while (loudest_output() < 0.1f && std::chrono::steady_clock::now() < deadline) {
    Bytes samples(960, voice::mulaw_encode(0.3f));
    server.send(FakeVoiceServer::audio_from("bob", samples));
    std::this_thread::sleep_for(20ms);  // paced like a real speaker, one frame per 20 ms
  }
  EXPECT_GE(loudest_output(), 0.1f) << "the speakers stayed silent";
  // A successful disconnect answers with a null value.
  EXPECT_EQ(call("voice_disconnect").value, nullptr);
  runtime.stop();
}

}  // namespace
}  // namespace orvane
