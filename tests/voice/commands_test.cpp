// The voice commands as the dispatcher serves them, against an in-process voice server on
// 127.0.0.1 and a fake audio host.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "fake_audio_host.h"
#include "fake_voice_server.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "voice/session.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using voice::Bytes;
using voice::testing::FakeAudioHost;
using voice::testing::FakeVoiceServer;

// Records events and lets a test wait for them. It also notes whether `voice:speaking` was
// emitted while the emitting thread held the watched session's speaker map (the render callback's
// lock). Another thread may hold that lock for a moment, so the map must stay locked through many
// tries before it counts.
class RecordingApp : public App {
 public:
  void emit(const std::string& event, const Json& payload) override {
    if (event == "voice:speaking" && watched) speaking_under_lock = speaking_under_lock || stays_locked();
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
    changed_.notify_all();
  }
  std::filesystem::path data_dir() const override { return "/tmp/orvane-test/data"; }
  std::filesystem::path cache_dir() const override { return "/tmp/orvane-test/cache"; }
  void show_main() override {}
  void exit(int) override {}
  void restart() override {}

  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Json> payloads(const std::string& name) {
    std::vector<Json> out;
    for (auto& [event, payload] : events()) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  // Waits for an event named `name` whose payload satisfies `match`, after the first `skip`.
  Json wait_for(const std::string& name, std::function<bool(const Json&)> match = nullptr) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    const bool ok = changed_.wait_for(lock, 5s, [&] {
      for (auto& [event, payload] : events_) {
        if (event == name && (!match || match(payload))) {
          found = payload;
          return true;
        }
      }
      return false;
    });
    if (!ok) throw std::runtime_error("no event " + name);
    return *found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::shared_ptr<voice::Shared> watched;
  std::atomic<bool> speaking_under_lock{false};

 private:
  bool stays_locked() {
    for (int attempt = 0; attempt < 10000; ++attempt) {
      if (watched->senders_mutex.try_lock()) {
        watched->senders_mutex.unlock();
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

Json state(bool connected, bool in_room, Json room_id, int users, int max) {
  Json j = Json::object();
  j["connected"] = connected;
  j["in_room"] = in_room;
  j["room_id"] = room_id;
  j["user_count"] = users;
  j["max_users"] = max;
  return j;
}
const Json kAllFalse = state(false, false, nullptr, 0, 0);
const Json kConnected = state(true, false, nullptr, 0, 0);
// 0.5 as it comes back from μ-law.
const float kHalfDecoded = voice::mulaw_decode_table()[voice::mulaw_encode(0.5f)];

template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class VoiceCommandsTest : public ::testing::Test {
 protected:
  VoiceCommandsTest() {
    auto& settings = states.voice.settings;
    settings.audio_host = host->factory();
    settings.hello_timeout = 2s;
    settings.join_timeout = 2s;
    settings.tick = 1h;  // ticks only where a test asks for them
    settings.epoch_ms = [] { return 1000.0; };
  }
  ~VoiceCommandsTest() override {
    call("voice_disconnect");
    runtime.stop();
  }

  Answer call(const std::string& name, Json args = Json::object()) {
    testing_call = std::make_unique<orvane::testing::PendingCall>(name, std::move(args));
    EXPECT_TRUE(dispatcher.dispatch(testing_call->call())) << name;
    return testing_call->answer(30s);
  }

  Json connect_args(std::uint16_t port) {
    return Json{{"host", "127.0.0.1"}, {"port", port},       {"apiKey", "key"},
                {"apiSecret", "secret"}, {"userId", "me"}, {"displayName", "Ben"}};
  }
  void connect() {
    const Answer answer = call("voice_connect", connect_args(server.port()));
    ASSERT_TRUE(answer.ok) << answer.value;
    app.watched = shared();
  }
  void join(const std::string& room) {
    const Answer answer = call("voice_join", Json{{"roomId", room}});
    ASSERT_TRUE(answer.ok) << answer.value;
  }
  std::shared_ptr<voice::Shared> shared() {
    std::lock_guard lock(states.voice.session_mutex);
    return states.voice.session ? states.voice.session->shared : nullptr;
  }
  std::optional<std::string> room() {
    std::lock_guard lock(states.voice.session_mutex);
    return states.voice.session ? states.voice.session->room : std::nullopt;
  }
  // A loud 20 ms frame into the microphone.
  bool speak() { return host->capture(std::vector<float>(960, 0.5f)); }

  RecordingApp app;
  Runtime runtime{2, 2};
  ManagedStates states;
  Dispatcher dispatcher{command_table(), CommandContext{app, states, runtime}};
  std::shared_ptr<FakeAudioHost> host = FakeAudioHost::standard();
  FakeVoiceServer server;
  std::unique_ptr<orvane::testing::PendingCall> testing_call;
};

TEST_F(VoiceCommandsTest, ConnectJoinLeaveDisconnect) {
  EXPECT_EQ(call("voice_disconnect").value, nullptr);  // without a session: nothing happens
  EXPECT_TRUE(app.events().empty());

  const Answer connected = call("voice_connect", connect_args(server.port()));
  ASSERT_TRUE(connected.ok) << connected.value;
  EXPECT_EQ(connected.value, "session-1");
  EXPECT_EQ(server.received(), (std::vector<Bytes>{voice::build_hello("key", "secret", "me", "Ben")}));
  EXPECT_EQ(app.payloads("voice:state"), std::vector<Json>{kConnected});
  EXPECT_EQ(host->open_streams(), 2);

  // Audio captured before a room is joined is numbered but never sent.
  ASSERT_TRUE(speak());
  EXPECT_EQ(call("voice_join", Json{{"roomId", "lobby"}, {"password", "pw"}, {"maxUsers", 8}}).value,
            nullptr);
  EXPECT_EQ(server.received_of(voice::kJoin),
            std::vector<Bytes>{voice::build_join("lobby", "pw", 8)});
  EXPECT_EQ(room(), "lobby");
  const Json in_lobby = state(true, true, "lobby", 1, 8);
  EXPECT_EQ(app.payloads("voice:state"), (std::vector<Json>{kConnected, in_lobby, in_lobby}));

  ASSERT_TRUE(speak());
  ASSERT_TRUE(server.wait_for(voice::kAudio, 1));
  const Bytes audio = server.received_of(voice::kAudio).at(0);
  ASSERT_EQ(audio.size(), 963u);
  EXPECT_EQ(audio[2], 1);  // frame 0 went nowhere
  EXPECT_EQ(audio[3], voice::mulaw_encode(0.5f));

  app.clear();
  EXPECT_EQ(call("voice_leave").value, nullptr);
  ASSERT_TRUE(server.wait_for(voice::kLeave, 1));
  EXPECT_EQ(room(), std::nullopt);
  EXPECT_EQ(app.payloads("voice:state"), std::vector<Json>{kConnected});

  // Outside a room the microphone and the speakers are closed.
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
  EXPECT_FALSE(speak());
  app.clear();
  EXPECT_EQ(call("voice_disconnect").value, nullptr);
  EXPECT_EQ(app.payloads("voice:state"), std::vector<Json>{kAllFalse});
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
  EXPECT_EQ(server.received_of(voice::kLeave).size(), 1u);  // no room: no second LEAVE
  EXPECT_EQ(server.received_of(voice::kAudio).size(), 1u);
  EXPECT_EQ(call("voice_leave").value, "Bağlı değil");
  EXPECT_EQ(call("voice_join", Json{{"roomId", "x"}}).value, "Bağlı değil");
  EXPECT_EQ(call("voice_mute_player", Json{{"userId", "x"}, {"mute", true}}).value, "Bağlı değil");
  EXPECT_EQ(server.received_of(voice::kJoin).size(), 1u);
}

TEST_F(VoiceCommandsTest, ConnectFailures) {
  struct Case {
    std::deque<Bytes> replies;
    std::chrono::milliseconds timeout;
    std::string text;
    std::size_t hellos;
  };
  const Bytes not_a_reply{voice::kRoomState, 0, 0};
  const Case cases[] = {
      {{FakeVoiceServer::hello_reply(2)}, 10s, "Geçersiz API secret", 1},
      {{FakeVoiceServer::hello_reply(0, "s", 33)}, 10s, "Kimlik doğrulama hatası", 1},
      {{{}, FakeVoiceServer::hello_reply(5)}, 300ms, "Maksimum bağlantı sayısına ulaşıldı", 2},
      // Three datagrams that are not replies end the tries without waiting for the time-outs.
      {{not_a_reply, not_a_reply, not_a_reply}, 10s,
       "Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)", 3},
      {{{}, {}, {}}, 20ms, "Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)", 3},
  };
  for (const Case& c : cases) {
    FakeVoiceServer refusing;
    refusing.hello_replies = c.replies;
    states.voice.settings.hello_timeout = c.timeout;
    const Answer answer = call("voice_connect", connect_args(refusing.port()));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.text);
    // The last HELLO may still be on its way to the server when the answer comes back.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (refusing.received_of(voice::kHello).size() < c.hellos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(refusing.received_of(voice::kHello).size(), c.hellos) << c.text;
    EXPECT_EQ(shared(), nullptr);
  }
  EXPECT_EQ(host->opened_ever(), 0);
  EXPECT_TRUE(app.events().empty());

  const Answer bad_port = call("voice_connect", Json{{"host", "127.0.0.1"}, {"port", 70000}});
  EXPECT_EQ(bad_port.value,
            "invalid args `port` for command `voice_connect`: number out of range for u16");
  EXPECT_EQ(call("voice_connect", Json{{"host", "127.0.0.1"}}).value,
            "command voice_connect missing required key port");
}

TEST_F(VoiceCommandsTest, AnUnreachableServerIsNamedInTurkish) {
  FakeVoiceServer gone;
  const std::uint16_t closed_port = gone.port();
  gone.close();
  struct Case {
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {connect_args(closed_port),
       "Ses sunucusuna ulaşılamadı: sunucu bağlantıyı reddetti (ses sunucusu çalışmıyor olabilir)"},
      {Json{{"host", "no-such-host.invalid"}, {"port", 7777}, {"apiKey", "key"},
            {"apiSecret", "secret"}, {"userId", "me"}, {"displayName", "Ben"}},
       "Sunucu çözümlenemedi: \"no-such-host.invalid\" adı bulunamadı"},
  };
  for (const Case& c : cases) {
    const Answer answer = call("voice_connect", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.text);
  }
  EXPECT_EQ(shared(), nullptr);
  EXPECT_EQ(host->opened_ever(), 0);
}

TEST_F(VoiceCommandsTest, MutedTheStreamsStayFedAndLeavingClosesThem) {
  connect();
  join("lobby");
  call("voice_set_muted", Json{{"muted", true}});
  // Muted, the devices are served as before: every captured block is taken and every playback
  // block is filled whole (the fake host leaves 99 in a sample nobody wrote), and no frame is
  // numbered or handed to the sender.
  for (int block = 0; block < 50; ++block) {
    ASSERT_TRUE(speak());
    EXPECT_EQ(host->render(512), std::vector<float>(512, 0.0f)) << "block " << block;
  }
  call("voice_set_muted", Json{{"muted", false}});
  ASSERT_TRUE(speak());
  ASSERT_TRUE(server.wait_for(voice::kAudio, 1));
  EXPECT_EQ(server.received_of(voice::kAudio).size(), 1u);
  EXPECT_EQ(server.received_of(voice::kAudio).at(0)[2], 0);  // the first frame since mute

  // Leaving closes both streams; nothing is captured or played, and the level falls to 0.
  call("voice_leave");
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
  EXPECT_FALSE(speak());
  EXPECT_EQ(host->render(4), std::vector<float>(4, 99.0f));
  EXPECT_TRUE(eventually([&] { return shared()->level.load() == 0.0f; }));
  // Devices chosen outside a room open with the next join.
  EXPECT_EQ(call("voice_set_devices", Json{{"output", "Headset"}}).value, nullptr);
  EXPECT_EQ(host->open_streams(), 0);

  join("lobby");
  EXPECT_EQ(host->open_streams(), 2);
  EXPECT_EQ(host->streams->output_device, "Headset");
  ASSERT_TRUE(speak());
  ASSERT_TRUE(server.wait_for(voice::kAudio, 2));
}

TEST_F(VoiceCommandsTest, FailedAudioStartEndsTheNewSession) {
  host->default_in.reset();
  const Answer answer = call("voice_connect", connect_args(server.port()));
  EXPECT_EQ(answer.value, "Ses cihazı bulunamadı");
  EXPECT_EQ(app.events(), (std::vector<std::pair<std::string, Json>>{
                              {"voice:error", Json{{"message", "Ses cihazı bulunamadı"}}}}));
  EXPECT_EQ(shared(), nullptr);
}

TEST_F(VoiceCommandsTest, ReconnectEndsTheSessionInItsRoomFirst) {
  connect();
  join("lobby");
  FakeVoiceServer second;
  app.clear();
  const Answer answer = call("voice_connect", connect_args(second.port()));
  ASSERT_TRUE(answer.ok);
  ASSERT_TRUE(server.wait_for(voice::kLeave, 1));
  EXPECT_EQ(app.payloads("voice:state"), (std::vector<Json>{kAllFalse, kConnected}));
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 2 && host->opened_ever() == 4; }));
}

TEST_F(VoiceCommandsTest, JoinWaitsForTheNewRoomsState) {
  connect();
  join("lobby");
  // The server answers the second JOIN with nothing (a wrong password): the lobby's state in the
  // watch does not count as its confirmation.
  server.on_join = [](const Bytes&) { return std::optional<Bytes>(); };
  states.voice.settings.join_timeout = 100ms;
  app.clear();
  EXPECT_EQ(call("voice_join", Json{{"roomId", "locked"}, {"password", "wrong"}}).value,
            "Odaya katılınamadı (şifre yanlış olabilir)");
  EXPECT_EQ(room(), "lobby");
  EXPECT_TRUE(app.events().empty());

  // A state that comes late is still reported, without changing the joined room id.
  server.send(FakeVoiceServer::room_state("locked", 2, 4));
  EXPECT_EQ(app.wait_for("voice:state"), state(true, true, "locked", 2, 4));
  EXPECT_EQ(room(), "lobby");

  // An early state, sent right behind the JOIN, confirms it.
  server.on_join = [](const Bytes&) {
    return std::optional<Bytes>(FakeVoiceServer::room_state("other", 1, 16));
  };
  join("other");
  EXPECT_EQ(room(), "other");
}

TEST_F(VoiceCommandsTest, FirstJoinWithoutAnswerLeavesNoRoom) {
  server.on_join = [](const Bytes&) { return std::optional<Bytes>(); };
  states.voice.settings.join_timeout = 50ms;
  connect();
  EXPECT_EQ(call("voice_join", Json{{"roomId", "r"}}).value,
            "Odaya katılınamadı (şifre yanlış olabilir)");
  EXPECT_EQ(room(), std::nullopt);
  call("voice_disconnect");
  EXPECT_TRUE(server.received_of(voice::kLeave).empty());
}

TEST_F(VoiceCommandsTest, ServerMessagesBecomeEvents) {
  states.voice.settings.tick = 1ms;
  states.voice.settings.speaking_timeout = 0ms;
  server.pong_offset = -25;  // the echo is 25 ms old by the injected clock
  connect();
  join("lobby");

  const Bytes frame(960, voice::mulaw_encode(0.5f));
  for (int i = 0; i < 3; ++i) server.send(FakeVoiceServer::audio_from("bob", frame));
  EXPECT_EQ(app.wait_for("voice:speaking"), (Json{{"user_id", "bob"}, {"speaking", true}}));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(shared()->senders_mutex);
    return shared()->senders["bob"].queue.size() == 2880;
  }));
  // Three frames reach the start threshold: the speaker plays.
  EXPECT_EQ(host->render(16).at(0), kHalfDecoded);
  EXPECT_EQ(app.wait_for("voice:speaking", [](const Json& p) { return !p["speaking"]; }),
            (Json{{"user_id", "bob"}, {"speaking", false}}));
  EXPECT_FALSE(app.speaking_under_lock);

  EXPECT_EQ(app.wait_for("voice:rtt"), (Json{{"ms", 25.0}}));
  app.wait_for("voice:level", [](const Json& p) { return p.contains("mic"); });
  ASSERT_TRUE(server.wait_for(voice::kPing, 1));
  EXPECT_EQ(server.received_of(voice::kPing).at(0), voice::build_ping(1000.0));

  server.send(Bytes{0xFF, 'b', 'i', 'r'});
  server.send(Bytes{0xFF});
  app.wait_for("voice:error", [](const Json& p) { return p["message"] == ""; });
  EXPECT_EQ(app.payloads("voice:error"),
            (std::vector<Json>{Json{{"message", "bir"}}, Json{{"message", ""}}}));

  // Malformed datagrams change nothing; a ROOM_STATE for another room is reported as it is.
  server.send(Bytes{0x05, 0, 0, 10, 'x'});
  server.send(Bytes(70, 0x0A));
  server.send(FakeVoiceServer::room_state("elsewhere", 3, 5));
  EXPECT_EQ(app.wait_for("voice:state", [](const Json& p) { return p["room_id"] == "elsewhere"; }),
            state(true, true, "elsewhere", 3, 5));
  EXPECT_EQ(shared()->senders.size(), 1u);

  // A PONG from the future gives 0.
  server.pong_offset = 5000;
  app.clear();
  EXPECT_EQ(app.wait_for("voice:rtt"), (Json{{"ms", 0.0}}));
}

TEST_F(VoiceCommandsTest, ALostLinkStopsSendingAndTheMicrophone) {
  connect();
  join("lobby");
  server.close();
  // The next datagram to the closed port is refused, which fails the receive loop.
  call("voice_mute_player", Json{{"userId", "bob"}, {"mute", true}});
  EXPECT_EQ(app.wait_for("voice:state", [](const Json& p) { return !p["connected"]; }), kAllFalse);
  EXPECT_TRUE(shared()->link_down);
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
  EXPECT_FALSE(speak());
  // Commands still work against the session; leaving reports it as connected.
  app.clear();
  EXPECT_EQ(call("voice_leave").value, nullptr);
  EXPECT_EQ(app.payloads("voice:state"), std::vector<Json>{kConnected});
}

TEST_F(VoiceCommandsTest, MutePlayerSendsItsDatagram) {
  connect();
  EXPECT_EQ(call("voice_mute_player", Json{{"userId", "bob"}, {"mute", true}}).value, nullptr);
  ASSERT_TRUE(server.wait_for(voice::kMutePlayer, 1));
  EXPECT_EQ(server.received_of(voice::kMutePlayer).at(0), voice::build_mute_player("bob", true));
}

TEST_F(VoiceCommandsTest, MuteDeafenAndVolume) {
  // Without a session the controls change nothing, also not the next session.
  EXPECT_EQ(call("voice_set_muted", Json{{"muted", true}}).value, nullptr);
  EXPECT_EQ(call("voice_set_volume", Json{{"userId", "bob"}, {"volume", 0.5}}).value, nullptr);
  connect();
  join("lobby");
  EXPECT_FALSE(shared()->muted);
  EXPECT_TRUE(shared()->volumes.empty());

  call("voice_set_muted", Json{{"muted", true}});
  ASSERT_TRUE(speak());
  call("voice_set_muted", Json{{"muted", false}});
  ASSERT_TRUE(speak());
  ASSERT_TRUE(server.wait_for(voice::kAudio, 1));
  EXPECT_EQ(server.received_of(voice::kAudio).at(0)[2], 0);  // the muted frame took no number

  struct Case {
    double volume;
    float stored;
  };
  for (const Case& c : {Case{3.5, 2.0f}, Case{-1, 0.0f}, Case{0.75, 0.75f}}) {
    EXPECT_EQ(call("voice_set_volume", Json{{"userId", "bob"}, {"volume", c.volume}}).value, nullptr);
    EXPECT_EQ(shared()->volumes.at("bob"), c.stored);
  }
  const Bytes frame(960, voice::mulaw_encode(0.5f));
  for (int i = 0; i < 3; ++i) server.send(FakeVoiceServer::audio_from("bob", frame));
  app.wait_for("voice:speaking");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(shared()->senders_mutex);
    return shared()->senders["bob"].queue.size() == 2880;
  }));
  EXPECT_EQ(shared()->senders.at("bob").volume, 0.75f);  // waiting gain taken at first audio
  call("voice_set_volume", Json{{"userId", "bob"}, {"volume", 1.0}});
  EXPECT_EQ(shared()->senders.at("bob").volume, 1.0f);

  call("voice_set_deafened", Json{{"deafened", true}});
  EXPECT_EQ(host->render(8), std::vector<float>(8, 0.0f));
  call("voice_set_deafened", Json{{"deafened", false}});
  EXPECT_EQ(host->render(8).at(0), kHalfDecoded);

  EXPECT_EQ(call("voice_set_muted", Json::object()).value,
            "command voice_set_muted missing required key muted");
}

TEST_F(VoiceCommandsTest, DevicesAreListedAndChosen) {
  const Json listed = call("voice_devices").value;
  EXPECT_EQ(listed.dump(),
            R"({"inputs":["Mic","Headset"],"outputs":["Headset","Speakers"],)"
            R"("default_input":"Mic","default_output":"Speakers"})");

  // Chosen without a session: remembered for the next one.
  EXPECT_EQ(call("voice_set_devices", Json{{"input", "Headset"}}).value, nullptr);
  connect();
  EXPECT_EQ(host->streams->input_device, "Headset");
  EXPECT_EQ(host->streams->output_device, "Speakers");

  // Chosen during a session: the engine restarts on the new devices and keeps sending.
  join("lobby");
  EXPECT_EQ(call("voice_set_devices", Json{{"output", "Headset"}}).value, nullptr);
  EXPECT_EQ(host->streams->input_device, "Mic");
  EXPECT_EQ(host->streams->output_device, "Headset");
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 2; }));
  ASSERT_TRUE(speak());
  ASSERT_TRUE(server.wait_for(voice::kAudio, 1));

  // A failed restart answers the engine's text; the session lives on without audio.
  host->fail("open_output", "busy");
  EXPECT_EQ(call("voice_set_devices", Json::object()).value, "Hoparlör açılamadı: busy");
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
  EXPECT_NE(shared(), nullptr);
  EXPECT_EQ(call("voice_leave").value, nullptr);

  auto silent = std::make_shared<FakeAudioHost>();
  states.voice.settings.audio_host = silent->factory();
  EXPECT_EQ(call("voice_devices").value.dump(),
            R"({"inputs":[],"outputs":[],"default_input":null,"default_output":null})");
}

TEST_F(VoiceCommandsTest, TheControlsNeverWaitForTheEngineToRestart) {
  connect();
  join("lobby");
  // From now on a device takes as long to open as the test wants, like a stuck one.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = gate->get_future().share();
  auto opening = std::make_shared<std::atomic<bool>>(false);
  states.voice.settings.audio_host = [host = host, released, opening] {
    *opening = true;
    released.wait();
    return std::static_pointer_cast<voice::AudioHost>(host);
  };
  orvane::testing::PendingCall devices("voice_devices");
  ASSERT_TRUE(dispatcher.dispatch(devices.call()));
  ASSERT_TRUE(eventually([&] { return opening->load(); }));

  // Mute, deafen and volume run on the UI thread: they answer while the engine starts.
  auto controls = std::async(std::launch::async, [&] {
    for (auto [name, args] : {std::pair{"voice_set_muted", Json{{"muted", true}}},
                              std::pair{"voice_set_deafened", Json{{"deafened", true}}},
                              std::pair{"voice_set_volume", Json{{"userId", "bob"}, {"volume", 0.5}}}}) {
      orvane::testing::PendingCall control(name, args);
      dispatcher.dispatch(control.call());
      EXPECT_TRUE(control.answer(30s).ok) << name;
    }
  });
  const bool answered = controls.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the controls waited for the device";
  if (!answered) gate->set_value();
  EXPECT_TRUE(shared()->muted && shared()->deafened);

  // Leaving the room while the engine starts: the engine it started is not kept.
  EXPECT_EQ(call("voice_leave").value, nullptr);
  if (answered) gate->set_value();
  controls.wait();
  EXPECT_TRUE(devices.answer(30s).ok);
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));

  // The next join opens the devices again.
  join("lobby");
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 2; }));
}

TEST_F(VoiceCommandsTest, AMicrophoneThatCannotBeReopenedIsReportedAndComesBack) {
  states.voice.settings.audio_reopen_pause = 1ms;
  connect();
  join("lobby");
  host->fail("open_input", "busy");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(eventually([&] { return !host->capture(std::vector<float>(480, 0.0f), true); }));
  app.wait_for("voice:error", [](const Json& payload) {
    return payload["message"] == "Mikrofon yeniden açılamadı: busy";
  });
  host->recover("open_input");
  EXPECT_TRUE(eventually([&] { return speak(); }));
  ASSERT_TRUE(server.wait_for(voice::kAudio, 1));
  ::testing::internal::GetCapturedStderr();
}

TEST_F(VoiceCommandsTest, ARoomStateAfterLeavingIsIgnoredUntilTheNextJoin) {
  connect();
  join("lobby");
  call("voice_leave");
  // The server's state for the room, sent before it saw the LEAVE, arrives after it.
  app.clear();
  server.send(FakeVoiceServer::room_state("lobby", 2, 16));
  server.send(Bytes{voice::kServerError, '!'});  // read after it: the state was handled
  app.wait_for("voice:error");
  EXPECT_TRUE(app.payloads("voice:state").empty());
  EXPECT_EQ(room(), std::nullopt);

  // The next join's answer counts again.
  join("lobby");
  EXPECT_EQ(app.payloads("voice:state").back(), state(true, true, "lobby", 1, 16));
  ASSERT_TRUE(speak());
  ASSERT_TRUE(server.wait_for(voice::kAudio, 1));
}

TEST_F(VoiceCommandsTest, SpeakersAreCappedByTheRoomAndForgottenWhenSilent) {
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
  states.voice.settings.now = [&now] { return now.load(); };
  states.voice.settings.tick = 1ms;
  connect();
  // Every AUDIO datagram with a new user id asks for a speaker of its own.
  const auto flood = [&] {
    app.clear();
    for (int i = 0; i < 100; ++i) server.send(FakeVoiceServer::audio_from("u" + std::to_string(i), {}));
    server.send(Bytes{voice::kServerError, '!'});
    app.wait_for("voice:error");
    std::lock_guard lock(shared()->senders_mutex);
    return shared()->senders.size();
  };
  struct Case {
    std::uint16_t max_users;
    std::size_t speakers;
  };
  for (const Case& c : {Case{8, 8}, Case{65535, 64}}) {
    server.on_join = [c](const Bytes&) {
      return std::optional<Bytes>(FakeVoiceServer::room_state("r", 1, c.max_users));
    };
    join("r");
    EXPECT_EQ(flood(), c.speakers) << c.max_users;
    call("voice_leave");
  }

  // Speakers silent for a while give their places back.
  server.on_join = [](const Bytes&) {
    return std::optional<Bytes>(FakeVoiceServer::room_state("r", 1, 8));
  };
  join("r");
  EXPECT_EQ(flood(), 8u);
  now = now.load() + states.voice.settings.speaker_idle_timeout + 1ms;
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(shared()->senders_mutex);
    return shared()->senders.empty();
  }));
  EXPECT_EQ(flood(), 8u);
}

// Audio hosts that list devices as PortAudio does: read when the first host of the process
// opens, and kept while any host is open.
class PluggableAudio : public std::enable_shared_from_this<PluggableAudio> {
 public:
  std::shared_ptr<FakeAudioHost::Streams> streams = std::make_shared<FakeAudioHost::Streams>();

  void plug(voice::AudioDevice device) {
    std::lock_guard lock(mutex_);
    plugged_.push_back(std::move(device));
  }
  voice::AudioHostFactory factory() {
    return [self = shared_from_this()] {
      auto host = std::make_shared<FakeAudioHost>();
      std::lock_guard lock(self->mutex_);
      if (self->open_++ == 0) self->listed_ = self->plugged_;
      host->device_list = self->listed_;
      host->default_in = 0;
      host->default_out = 1;
      host->streams = self->streams;
      return std::shared_ptr<voice::AudioHost>(host.get(), [self, host](voice::AudioHost*) {
        std::lock_guard closing(self->mutex_);
        --self->open_;
      });
    };
  }

 private:
  std::mutex mutex_;
  std::vector<voice::AudioDevice> plugged_ = {{0, "Mic", true, false}, {1, "Speakers", false, true}};
  std::vector<voice::AudioDevice> listed_;
  int open_ = 0;
};

TEST_F(VoiceCommandsTest, ADevicePluggedInDuringTheSessionCanBeChosen) {
  auto audio = std::make_shared<PluggableAudio>();
  states.voice.settings.audio_host = audio->factory();
  connect();
  EXPECT_EQ(audio->streams->input_device, "Mic");
  audio->plug({2, "USB Mic", true, false});
  EXPECT_EQ(call("voice_devices").value["inputs"], (Json{"Mic", "USB Mic"}));
  EXPECT_EQ(audio->streams->input_device, "Mic");  // the engine went on with the same devices
  EXPECT_EQ(call("voice_set_devices", Json{{"input", "USB Mic"}}).value, nullptr);
  EXPECT_EQ(audio->streams->input_device, "USB Mic");
}

}  // namespace
}  // namespace orvane
