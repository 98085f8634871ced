/*
 * Integration tests for clipboard sync, run against a shared fake HTTP service. They cover the
 * polling Watcher, the clip_* command handlers, send_item, and the on-disk marks for sensitive
 * texts. The Clip fixture registers two devices of one user and fills the shared sync state with
 * this side's token, API URL and device key. It then builds a Watcher over the shared clip and
 * sync states. Coroutine tasks are spawned on the Runtime's io context and awaited through futures
 * with a 30 s cap. Results are read from the fake clipboard's read counters, the service's pool
 * and request log, the events ClipApp records, and a ring-buffer log sink.
 */
#include "clipsync/clip_sync.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "clipsync/clip_commands.h"
#include "clipsync/clip_secrets.h"
#include "clipsync/pasted_image.h"
#include "core/command_error.h"
#include "fake_clipboard.h"
#include "fake_service.h"
#include "png_fixtures.h"
#include "support/fake_app.h"
#include "sync/client.h"
#include "sync/hashing.h"
#include "temp_dir.h"

namespace orvane::clip {
namespace {

using sync::testing::FakeService;
using sync::testing::TempDir;
using testing::FakeClipboard;
using testing::other_encoder_png;
using testing::png_claiming;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fake app whose data folder is a temp directory and whose clipboard is a FakeClipboard. Recording
// and reading events share one mutex, because emits may come from runtime threads while the test
// thread reads.
class ClipApp : public orvane::testing::FakeApp {
 public:
  explicit ClipApp(fs::path dir) : dir_(std::move(dir)) {}
  fs::path data_dir() const override { return dir_; }
  Clipboard& clipboard() override { return board; }
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    FakeApp::emit(event, payload);
  }
  // Counts kEventSent events, one for each item this device saw the pool take.
  size_t sent() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [name, payload] : events) n += name == kEventSent;
    return n;
  }
  // Collects the "message" of each kEventError payload, in emit order.
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events)
      if (name == kEventError) out.push_back(payload["message"].get<std::string>());
    return out;
  }
  FakeClipboard board;

 private:
  fs::path dir_;
  std::mutex mutex_;
};

// Builds a Call whose Responder discards its Answer. Tests read the handler's returned value or
// its CommandError instead.
Call make_call(const std::string& name, Json args) {
  return Call{name, std::move(args), {}, {}, Responder([](Answer) {})};
}

// Pixel bytes depend on seed, so pictures with different seeds hold different pixels; alpha runs
// 100..149.
RgbaImage picture(uint8_t seed, uint32_t width = 16, uint32_t height = 9) {
  RgbaImage image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), {uint8_t(i * seed), uint8_t(i + seed), seed, uint8_t(100 + i % 50)});
  return image;
}

// A PNG that claims a size in its header but holds no real image data (the decoder would fail on
// it), padded to `length` bytes when given.
std::string claimed(uint32_t width, uint32_t height, size_t length = 0) {
  std::string png = png_claiming(width, height);
  // Pads with zero bytes to reach `length`, which the byte-size caps use. A length below the PNG's
  // own size leaves it unchanged.
  if (png.size() < length) png.resize(length, '\0');
  return png;
}

// One computer of a user of the fake service, registered as a sync device, with a second device
// of the same user ("other") that puts items into the pool through the API.
class Clip : public ::testing::Test {
 public:
  // Resets everything a test touches: it makes new shared sync and clip states, clears the board
  // and its counters, and registers two devices. It then points the sync state at the service as
  // "laptop" with auto send and receive on.
  void SetUp() override {
    std::tie(user, token) = service.user("clip");
    sync_state.shared = std::make_shared<sync::SyncShared>();
    clip_state.shared = std::make_shared<ClipShared>();
    // SetUp is also called again between table cases, where app and its board outlive the previous
    // case, so their events and counters are cleared by hand.
    app.events.clear();
    app.board.set(std::nullopt);
    app.board.notices = true;
    app.board.tells_size = false;
    app.board.offer_reads = app.board.text_reads = app.board.image_reads = 0;
    own = register_device("laptop");
    other = register_device("phone");
    auto& inner = sync_state.shared->inner;
    inner.dir = tmp / "sync";
    inner.token = token;
    inner.api = service.url();
    inner.cfg.device_id = own.first;
    inner.cfg.device_key = own.second;
    inner.cfg.clip_auto_send = true;
    inner.cfg.clip_auto_receive = true;
    clip_state.shared->inner.running = true;
    // The Watcher is built only after both shared states are configured, since it holds those
    // states.
    watcher = std::make_shared<Watcher>(app, runtime, clip_state.shared, sync_state.shared);
    // Keeps the last 32 log messages for warnings(). TearDown removes the sink again so that
    // repeated SetUp calls do not stack sinks.
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    logger()->sinks().push_back(sink);
  }
  void TearDown() override {
    auto& sinks = logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    // Failure rules are registered per token, so clearing them keeps an unused injected failure
    // from hitting the next case.
    service.clear_failures(token);
  }

  // Registers a device through the API and returns its id and key; the fingerprint is simply the
  // name.
  std::pair<int64_t, std::string> register_device(const std::string& name) {
    auto [status, answer] = service.call(
        "POST", "/api/sync/devices",
        Json{{"name", name}, {"platform", "linux"}, {"replaceDeviceId", nullptr}, {"fingerprint", name}},
        token);
    EXPECT_EQ(status, 200) << answer.dump();
    return {answer["device"]["id"].get<int64_t>(), answer["deviceKey"].get<std::string>()};
  }

  template <class T>
  T run(Task<T> task) {
    // With use_future, an exception thrown inside the task is rethrown by future.get(). A task
    // that hangs becomes a "no answer" error after 30 s instead of blocking the suite.
    auto future = boost::asio::co_spawn(runtime.io(), std::move(task), boost::asio::use_future);
    if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no answer");
    return future.get();
  }
  // One watcher pass. It returns false when the watcher should stop, as
  // AWatcherThatFindsRunningOffEnds shows.
  bool tick() { return run(watcher_tick(watcher)); }
  FeatureContext<ClipState> context() { return {app, runtime, clip_state}; }
  // Returns the CommandError text, or "" when the task completes. Any other exception propagates.
  std::string error_of(Task<Json> task) {
    try {
      run(std::move(task));
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  }

  // The pool as the service lists it, newest first.
  Json pool() {
    // Listing needs only the user's token, so the client is built with a default SyncConfig;
    // limit=500 keeps every item of a test in one page.
    auto client = std::get<sync::SyncClient>(sync::SyncClient::build(token, sync::SyncConfig{}));
    auto answer = std::get<sync::HttpResponse>(client.get(service.url() + "/api/sync/clipboard?limit=500"));
    return Json::parse(answer.body);
  }
  // Puts an item into the pool as the other device: a text, or content stored as blocks.
  Json put_from_other(Json body, const std::string& content = "") {
    sync::SyncConfig cfg;
    cfg.device_id = other.first;
    cfg.device_key = other.second;
    auto client = std::get<sync::SyncClient>(sync::SyncClient::build(token, cfg));
    // Non-text content is uploaded whole as one block named by its SHA-256, and the item is made
    // to refer to that single block.
    if (body["kind"] != "text") {
      const std::string hash = sync::sha256_hex(content);
      client.put_bytes(service.url() + "/api/sync/blocks/" + hash, content);
      body["hash"] = hash;
      body["blocks"] = Json::array({hash});
    }
    auto answer = std::get<sync::HttpResponse>(client.post_json(service.url() + "/api/sync/clipboard", body));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body);
  }
  // Requests of this test's user to a path that starts with `prefix`.
  size_t requests_to(const std::string& method, const std::string& prefix) {
    // The log holds every request the service saw. Filtering on the bearer token and the path
    // prefix keeps other users' requests out of the count.
    auto [status, log] = service.call("GET", "/__control/requests");
    size_t n = 0;
    for (const auto& r : log)
      n += r["method"] == method && r["authorization"] == "Bearer " + token &&
           r["path"].get<std::string>().rfind(prefix, 0) == 0;
    return n;
  }
  // Raw payloads of the last 32 logged messages, whatever their level.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& message : sink->last_raw()) out.emplace_back(message.payload.begin(), message.payload.end());
    return out;
  }

  FakeService& service = FakeService::get();
  std::string user, token;
  std::pair<int64_t, std::string> own, other;
  TempDir tmp;
  // Declared after tmp because members initialise in declaration order, and app takes tmp.path().
  ClipApp app{tmp.path()};
  Runtime runtime{2, 2};
  SyncState sync_state;
  ClipState clip_state;
  std::shared_ptr<Watcher> watcher;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

TEST_F(Clip, WatcherTicksSendNewContentOnce) {
  const RgbaImage image = picture(3);
  struct Step {
    std::optional<std::string> text;
    std::optional<RgbaImage> image;
    // Pool size expected after this step's tick; every case starts from an empty pool.
    size_t sent_after;  // items in the pool after this tick
  };
  struct Case {
    const char* name;
    std::function<void(Clip&)> setup;
    std::vector<Step> steps;
  };
  // Shows that an empty token blocks even an image. Whitespace-only text does not hide an image,
  // but real text wins over one. Repeats are suppressed only against the content just sent, so A,
  // B, A sends A again.
  const Case cases[] = {
      {"sending off", [](Clip& t) { t.sync_state.shared->inner.cfg.clip_auto_send = false; },
       {{"a", std::nullopt, 0}, {"a", std::nullopt, 0}}},
      {"signed out (empty token)", [](Clip& t) { t.sync_state.shared->inner.token.clear(); },
       {{"a", std::nullopt, 0}, {"b", image, 0}}},
      {"text at tick 1", nullptr, {{"a", std::nullopt, 1}, {"a", std::nullopt, 1}}},
      {"blanks beside an image: the image", nullptr,
       {{" \n\t", image, 1}, {" \n\t", image, 1}, {" \n\t", image, 1}}},
      {"text beside an image: only the text", nullptr, {{"t", image, 1}, {"t", image, 1}}},
      {"A, B, A sends A twice", nullptr, {{"A", std::nullopt, 1}, {"B", std::nullopt, 2}, {"A", std::nullopt, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts fresh by running TearDown then SetUp; on the first case this undoes gtest's
    // own SetUp before redoing it.
    TearDown();
    SetUp();
    if (c.setup) c.setup(*this);
    for (const Step& step : c.steps) {
      app.board.set(step.text, step.image);
      EXPECT_TRUE(tick());
      EXPECT_EQ(pool().size(), step.sent_after);
    }
    // Every pool item must match exactly one kEventSent, so nothing is sent silently or announced
    // twice.
    EXPECT_EQ(app.sent(), pool().size());
  }
}

TEST_F(Clip, TheClipboardIsReadOnlyWhenItsOwnerChanges) {
  // Four ticks that must not read the clipboard at all, whether formats, text or image, while its
  // owner is unchanged.
  const auto quiet_ticks = [&] {
    const int reads = app.board.reads();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tick());
    EXPECT_EQ(app.board.reads(), reads) << "an unchanged owner is read";
  };
  // A text owner: its formats, then its text, once.
  app.board.set("bir");
  EXPECT_TRUE(tick());
  // One read of the offered formats, then one text read, for the new owner.
  EXPECT_EQ(app.board.offer_reads, 1);
  EXPECT_EQ(app.board.text_reads, 1);
  EXPECT_EQ(pool().size(), 1u);
  quiet_ticks();
  // The same text copied again is a new owner: read once, not sent again.
  app.board.set("bir");
  EXPECT_TRUE(tick());
  EXPECT_EQ(app.board.text_reads, 2);
  EXPECT_EQ(pool().size(), 1u);
  quiet_ticks();
  // An image owner: its formats, then its image at the next tick, once; no text is asked for.
  app.board.set_png(other_encoder_png(picture(7)));
  EXPECT_TRUE(tick());
  // Three format reads so far: the first "bir", the re-copied "bir", and the image owner.
  EXPECT_EQ(app.board.offer_reads, 3);
  EXPECT_EQ(app.board.text_reads, 2);
  EXPECT_EQ(app.board.image_reads, 1);
  EXPECT_EQ(pool().size(), 2u);
  quiet_ticks();
  // A copy made while sending is off is read once sending is on again, and sent.
  sync_state.shared->inner.cfg.clip_auto_send = false;
  app.board.set("iki");
  // While sending is off, the new owner is not read at all; quiet_ticks asserts this.
  quiet_ticks();
  sync_state.shared->inner.cfg.clip_auto_send = true;
  EXPECT_TRUE(tick());
  EXPECT_EQ(app.board.text_reads, 3);
  EXPECT_EQ(pool()[0]["text"], "iki");
  quiet_ticks();
  // Three sends: "bir", the image, and "iki".
  EXPECT_EQ(app.sent(), 3u);
}

TEST_F(Clip, ARefusedOfferIsNeverReadAgain) {
  struct Case {
    const char* name;
    std::string png;
    bool tells_size;
    int image_reads;  // of the one look the offer gets
    std::string refusal;
  };
  // The pixel cap is found from the header after one image read. A size told up front is refused
  // with no image read. An untold size costs one read before refusal.
  const Case cases[] = {
      {"over the pixel cap", claimed(12000, 12000), false, 1, kImageTooManyPixels},
      {"over 64 MiB, its size told up front", claimed(4, 4, kMaxImageBytes + 1), true, 0,
       kImageTooLarge},
      {"over 64 MiB, its size learnt by reading", claimed(4, 4, kMaxImageBytes + 1), false, 1,
       kImageTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    app.board.tells_size = c.tells_size;
    app.board.set_png(c.png);
    // Five ticks, yet the offer is looked at only once and the refusal is reported once.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(tick());
    EXPECT_EQ(app.board.offer_reads, 1);
    EXPECT_EQ(app.board.image_reads, c.image_reads);
    const std::string told = "pano gönderilemedi: " + c.refusal;
    EXPECT_EQ(app.errors(), std::vector<std::string>{told});
    // Asked to send it, the refusal is answered again without a read.
    EXPECT_EQ(error_of(clip_send_now(make_call("clip_send_now", {}), context(), sync_state)),
              c.refusal);
    // The total is one format read plus the case's image reads; clip_send_now adds none. For the
    // pixel-cap case this is 1 + 1 = 2.
    EXPECT_EQ(app.board.reads(), 1 + c.image_reads);
    EXPECT_EQ(pool().size(), 0u);
  }
  // Refused on request first, the watcher does not read it either.
  TearDown();
  SetUp();
  app.board.set_png(claimed(12000, 12000));
  EXPECT_EQ(error_of(clip_send_now(make_call("clip_send_now", {}), context(), sync_state)),
            kImageTooManyPixels);
  const int reads = app.board.reads();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tick());
  EXPECT_EQ(app.board.reads(), reads);
}

TEST_F(Clip, WithoutOwnerNoticesAnImageIsReadAtEvenTicksAndOnlyWithoutText) {
  // Without owner-change notices the watcher must poll. The first tick reads no image; the second
  // tick does.
  app.board.notices = false;
  app.board.set(std::nullopt, picture(5));
  EXPECT_TRUE(tick());
  EXPECT_EQ(app.board.image_reads, 0);
  EXPECT_TRUE(tick());
  EXPECT_EQ(app.board.image_reads, 1);
  const Json items = pool();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["kind"], "image");
  EXPECT_EQ(items[0]["fileName"], "pano.png");
  // The pool's hash is that of this program's PNG encoding of the pixels, not of any bytes the
  // board held.
  EXPECT_EQ(items[0]["hash"], sync::sha256_hex(*encode_png(picture(5))));
  app.board.set("metin", picture(5));
  // With text now beside the image, two more ticks still read no image.
  tick();
  tick();
  EXPECT_EQ(app.board.image_reads, 1);
}

TEST_F(Clip, ContentCopiedFromThePoolIsNotSentBack) {
  // A text, and an image whose PNG another encoder wrote (other bytes, the same pixels).
  const RgbaImage image = picture(9);
  const std::string foreign = other_encoder_png(image);
  // Guards the point of the test: the pool will hold the hash of `foreign`, which differs from a
  // re-encode of the board's pixels.
  ASSERT_NE(foreign, *encode_png(image));
  const Json text_item = put_from_other({{"kind", "text"}, {"text", "from the phone"}});
  const Json image_item =
      put_from_other({{"kind", "image"}, {"mime", "image/png"}, {"fileName", "p.png"}, {"size", foreign.size()}}, foreign);
  for (const Json& item : {text_item, image_item}) {
    SCOPED_TRACE(item["kind"].get<std::string>());
    // clip_copy puts the item on the board, and the two ticks that follow must not send it back.
    run(clip_copy(make_call("clip_copy", {{"item", item}}), context(), sync_state));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(tick());
  }
  // The image case wrote the decoded pixels of the foreign PNG to the board.
  EXPECT_EQ(app.board.image, image);
  EXPECT_EQ(pool().size(), 2u);
  EXPECT_EQ(app.sent(), 0u);
}

TEST_F(Clip, AWatcherThatFindsRunningOffEnds) {
  clip_state.shared->inner.running = false;
  EXPECT_FALSE(tick());
}

TEST_F(Clip, StartingTwiceSpawnsOneWatcherThatSends) {
  clip_state.shared->inner.running = false;
  // A short tick delay lets the spawned watcher loop send within the wait below.
  clip_state.tick_delay = 10ms;
  app.board.set("started");
  Call call = make_call("clip_start", Json::object());
  clip_start(call, context(), sync_state);
  // The second start must not spawn a second watcher; exactly one pool item and one kEventSent
  // follow.
  clip_start(call, context(), sync_state);
  EXPECT_TRUE(clip_state.watcher_started);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (app.sent() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool().size(), 1u);
  EXPECT_EQ(app.sent(), 1u);
}

TEST_F(Clip, SendItemLimitsAndBlockChecks) {
  // Content of this test alone, so no block of it is at the service yet. Not PNGs: sending does
  // not look inside.
  std::string big_png;
  // 4 MiB + 4 MiB + 1 MiB = 9,437,184 bytes. Each chunk starts with this user's token, so no block
  // can already be at the service.
  for (size_t block : {4u << 20, 4u << 20, 1u << 20})
    big_png += token + std::string(block - token.size(), char('a' + big_png.size() % 7));
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> png;
    std::optional<Json> check_failure;
    std::string error;  // "" for success
    size_t block_puts;
  };
  // 262,144 bytes is the largest text accepted. A check that fails outright leads to uploading
  // every block. A check answer without `missing` uploads nothing and fails. Over 64 MiB is
  // refused before any request.
  const Case cases[] = {
      {"262,144 bytes pass", std::string(262144, 'x'), std::nullopt, std::nullopt, "", 0},
      {"262,145 bytes do not", std::string(262145, 'x'), std::nullopt, std::nullopt, kTextTooLarge,
       0},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, kEmpty, 0},
      {"9 MiB in three blocks", std::nullopt, big_png, std::nullopt, "", 3},
      {"a failed check uploads every block", std::nullopt, "q" + token,
       Json{{"status", 500}, {"body", {{"error", "boom"}}}}, "", 1},
      {"a check without `missing` uploads none", std::nullopt, "r" + token,
       Json{{"status", 200}, {"body", {{"ok", true}}}}, "Eksik blok", 0},
      {"over 64 MiB: receivers refuse it, nothing goes up", std::nullopt,
       std::string(kMaxImageBytes + 1, 'p'), std::nullopt, kImageTooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears leftovers, because a case's one-time rule may go unused when the send fails early.
    service.clear_failures(token);
    if (c.check_failure) {
      Json rule = *c.check_failure;
      rule["path"] = "/api/sync/blocks/check";
      rule["times"] = 1;
      service.fail(rule, token);
    }
    const size_t puts_before = requests_to("PUT", "/api/sync/blocks/");
    const size_t checks_before = requests_to("POST", "/api/sync/blocks/check");
    auto sent = send_item(app, *sync_state.shared, c.text, c.png);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<ClipItem>(sent)) << std::get<std::string>(sent);
      const ClipItem& item = std::get<ClipItem>(sent);
      if (c.png) {
        EXPECT_EQ(item.size, static_cast<int64_t>(c.png->size()));
        // Block count is the size divided by kBlockSize, rounded up.
        EXPECT_EQ(item.blocks->size(), (c.png->size() + sync::kBlockSize - 1) / sync::kBlockSize);
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(sent));
      EXPECT_EQ(std::get<std::string>(sent), c.error);
    }
    EXPECT_EQ(requests_to("PUT", "/api/sync/blocks/") - puts_before, c.block_puts);
    // The too-large refusal must happen before even the blocks/check request.
    if (c.error == kImageTooLarge)
      EXPECT_EQ(requests_to("POST", "/api/sync/blocks/check"), checks_before);
  }
  // The last block of the 9 MiB image covers the final 1 MiB.
  const Json items = pool();
  const auto big = std::find_if(items.begin(), items.end(), [](const Json& i) { return i["size"] == 9437184; });
  ASSERT_NE(big, items.end());
  EXPECT_EQ((*big)["blocks"].size(), 3u);

  // Without a device id, send_item refuses with kNotRegistered.
  sync_state.shared->inner.cfg.device_id.reset();
  EXPECT_EQ(std::get<std::string>(send_item(app, *sync_state.shared, "x", std::nullopt)), kNotRegistered);
}

TEST_F(Clip, AFailedSendIsWarnedAndNotRetriedUntilTheClipboardChanges) {
  app.board.set(std::string(262145, 'x'));
  // The oversized text fails on the first tick. The second tick must neither retry nor warn again,
  // so exactly one warning is expected.
  tick();
  tick();
  EXPECT_EQ(warnings(), std::vector<std::string>{"pano gönderilemedi: Metin 256 KB'den büyük"});
  EXPECT_EQ(pool().size(), 0u);
}

// A send that did not reach the service is sent again once it can be, and never twice: not when
// the pool took it and only its answer was lost, nor once the clipboard holds something else.
TEST_F(Clip, ASendThatFailedOfflineIsSentAgainOnce) {
  const auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& item : pool()) out.push_back(item["text"].get<std::string>());
    return out;
  };
  // Runs n watcher passes, each of which must report that the watcher keeps going.
  const auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) EXPECT_TRUE(tick());
  };
  // The next item sent, with one failure.
  const auto next_send = [](const char* failure, Json value) {
    return Json{
        {"path", "/api/sync/clipboard"}, {"method", "POST"}, {"times", 1}, {failure, value}};
  };
  using Texts = std::vector<std::string>;

  // Not reached at all.
  service.fail(next_send("drop", true), token);
  app.board.set(std::string("offline"));
  ticks(1);
  EXPECT_EQ(texts(), Texts{});
  // Within four more ticks the dropped send is retried once; eight further ticks add nothing.
  ticks(4);
  EXPECT_EQ(texts(), Texts{"offline"});
  ticks(8);
  EXPECT_EQ(texts(), Texts{"offline"});

  // Taken by the pool, its answer lost on the way.
  service.fail(next_send("dropAnswer", true), token);
  app.board.set(std::string("answer lost"));
  ticks(1);
  ASSERT_EQ(texts(), (Texts{"answer lost", "offline"}));
  // Still one send event, from the retried "offline". The pool took "answer lost" but this device
  // never saw the reply, and it does not send it again.
  EXPECT_EQ(app.sent(), 1u);
  ticks(8);
  EXPECT_EQ(texts(), (Texts{"answer lost", "offline"}));

  // Offline, then other content copied: only that one goes.
  service.fail(next_send("drop", true), token);
  app.board.set(std::string("copied first"));
  ticks(1);
  app.board.set(std::string("copied next"));
  ticks(8);
  EXPECT_EQ(texts(), (Texts{"copied next", "answer lost", "offline"}));
  // The dropped "copied first" is abandoned once the board holds "copied next".
  EXPECT_EQ(app.sent(), 2u);  // "clip:sent" for what this device saw the pool take

  // Offline, then another account signed in: what was copied for the first stays out.
  service.fail(next_send("drop", true), token);
  app.board.set(std::string("the first account's"));
  ticks(1);
  // Changing the account drops the pending send made for the first account.
  sync_state.shared->inner.account = "another account";
  ticks(8);
  EXPECT_EQ(texts(), (Texts{"copied next", "answer lost", "offline"}));
}

TEST_F(Clip, SendNowSendsWhateverTheSettingsAndTheWatcherDoesNotRepeatIt) {
  sync_state.shared->inner.cfg.clip_auto_send = false;
  // With an empty board, clip_send_now refuses even though auto send is off.
  EXPECT_EQ(error_of(clip_send_now(make_call("clip_send_now", {}), context(), sync_state)), kNothingOnClipboard);
  app.board.set("şimdi");
  for (int i = 0; i < 2; ++i) {
    Json item = run(clip_send_now(make_call("clip_send_now", {}), context(), sync_state));
    // The answer is the item as the pool stored it, with all twelve keys. Sending the same text
    // twice this way makes two items.
    EXPECT_EQ(item.size(), 12u);
    EXPECT_EQ(item["text"], "şimdi");
  }
  sync_state.shared->inner.cfg.clip_auto_send = true;
  tick();
  // The watcher's tick does not add a third copy of what clip_send_now already sent.
  EXPECT_EQ(pool().size(), 2u);
}

TEST_F(Clip, ReceivedItemsAreTakenOnlyWhenTheyShouldBe) {
  const Json from_other = put_from_other({{"kind", "text"}, {"text", "al beni"}});
  // A copy of the other device's item relabelled with this device's id.
  Json own_item = from_other;
  own_item["deviceId"] = own.first;
  const Json file_item = put_from_other({{"kind", "file"}, {"fileName", "a.bin"}}, "file bytes");
  struct Case {
    const char* name;
    Json item;
    bool auto_receive;
    bool taken;
  };
  // clip_received returns whether it took the item. Only a text from another device, with
  // receiving on, reaches the board.
  const Case cases[] = {
      {"receiving off", from_other, false, false},
      {"from this device", own_item, true, false},
      {"a file", file_item, true, false},
      {"a text of the other device", from_other, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync_state.shared->inner.cfg.clip_auto_receive = c.auto_receive;
    app.board.set(std::nullopt);
    const size_t gets = requests_to("GET", "/api/sync/clipboard/");
    Json answer = run(clip_received(make_call("clip_received", {{"item", c.item}}), context(), sync_state));
    EXPECT_EQ(answer, c.taken);
    EXPECT_EQ(app.board.text, c.taken ? std::optional<std::string>("al beni") : std::nullopt);
    // The item carries its text, so no case downloads it.
    EXPECT_EQ(requests_to("GET", "/api/sync/clipboard/"), gets);
  }
}

TEST_F(Clip, CopyFetchesWhatItLacksAndRefusesWhatIsNoImage) {
  const std::string long_text = std::string(1500, 'u') + "son";
  const Json truncated = put_from_other({{"kind", "text"}, {"text", long_text}});
  // A 1503-byte text comes back truncated in the pool's answer, so clip_copy has to fetch it
  // whole.
  ASSERT_EQ(truncated["textTruncated"], true);
  Json without_text = put_from_other({{"kind", "text"}, {"text", "tam metin"}});
  without_text.erase("text");
  const Json not_png = put_from_other({{"kind", "image"}, {"mime", "image/png"}}, "GIF89a...");
  const Json huge = put_from_other({{"kind", "image"}}, png_claiming(20000, 10));
  const Json file_item = put_from_other({{"kind", "file"}, {"fileName", "a.bin"}}, "file bytes");

  struct Case {
    const char* name;
    Json item;
    std::string error_prefix;  // "" for success
    std::optional<std::string> text;
  };
  // The message names the first missing field of the item argument.
  EXPECT_EQ(error_of(clip_copy(make_call("clip_copy", {{"item", {{"id", 1}}}}), context(), sync_state)),
            "invalid args `item` for command `clip_copy`: missing field `deviceId`");
  const Case cases[] = {
      {"a truncated text is fetched whole", truncated, "", long_text},
      {"a text without its text is fetched", without_text, "", "tam metin"},
      {"content that is no PNG", not_png, "PNG değil", std::nullopt},
      {"an image beyond the size limit", huge, "PNG okunamadı: Invalid IHDR data (Image width exceeds user limit in IHDR)", std::nullopt},
      {"a file", file_item, kFileNotCopyable, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.board.set(std::nullopt);
    // Counts this item's downloads beforehand, so the file case can show that nothing was
    // requested.
    const size_t downloads = requests_to("GET", "/api/sync/clipboard/" + std::to_string(c.item["id"].get<int64_t>()));
    const std::string error = error_of(clip_copy(make_call("clip_copy", {{"item", c.item}}), context(), sync_state));
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
    if (c.error_prefix.empty()) EXPECT_EQ(error, "");
    EXPECT_EQ(app.board.text, c.text);
    if (c.item["kind"] == "file") {
      // Refused before any request.
      EXPECT_EQ(requests_to("GET", "/api/sync/clipboard/" + std::to_string(c.item["id"].get<int64_t>())), downloads);
    }
  }
  // A refused PNG leaves its hash as the last local and remote content.
  EXPECT_EQ(clip_state.shared->inner.last_remote, huge["hash"]);
}

TEST_F(Clip, ASensitiveTextIsWrittenButNeverSent) {
  run(clip_write_text(make_call("clip_write_text", {{"text", "gizli"}, {"sensitive", true}}), context()));
  EXPECT_EQ(app.board.text, "gizli");
  tick();
  EXPECT_EQ(pool().size(), 0u);
  EXPECT_EQ(error_of(clip_send_now(make_call("clip_send_now", {}), context(), sync_state)), kSensitiveNotSent);
  run(clip_write_text(make_call("clip_write_text", {{"text", "açık"}}), context()));
  tick();
  Json items = pool();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], "açık");

  // A secret written while a tick is reading what was there before: that tick takes the old
  // content as the last local one, and the next tick finds the secret.
  std::promise<void> reading, written;
  // Blocks the next clipboard read until `written` is set. This lets the test write a secret while
  // a tick is mid-read.
  app.board.hold_next_read = [&] {
    reading.set_value();
    written.get_future().wait();
  };
  app.board.set("açık");  // copied again: a new owner, which the next tick reads
  auto held = boost::asio::co_spawn(runtime.io(), watcher_tick(watcher), boost::asio::use_future);
  reading.get_future().wait();
  run(clip_write_text(make_call("clip_write_text", {{"text", "ikinci gizli"}, {"sensitive", true}}), context()));
  written.set_value();
  // Waits for the held tick to finish before the next tick reads the secret.
  held.get();
  tick();
  items = pool();
  ASSERT_EQ(items.size(), 1u);
  // Still only the one "açık": the re-copied text is not sent again, and the secret is never sent.
  EXPECT_EQ(items[0]["text"], "açık");
}

TEST(ClipImageCaps, SizesAroundTheCaps) {
  struct Case {
    uint32_t width, height;
    std::optional<std::string> refusal;
  };
  // The pixel cap is 8192×8192 = 67,108,864 pixels. 16384×4096 hits it exactly, while 8192×8193 is
  // 8192 over. Either side above 16384 is too wide, whatever the area.
  const Case cases[] = {
      {8192, 8192, std::nullopt},  // 64 Mpx
      {8192, 8193, kImageTooManyPixels}, {12000, 12000, kImageTooManyPixels},
      {16384, 4096, std::nullopt},       {16384, 4097, kImageTooManyPixels},
      {16385, 1, kImageTooWide},         {1, 16385, kImageTooWide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "×" + std::to_string(c.height));
    // The size comes from the header alone: these files hold no image data.
    auto size = read_png_size(png_claiming(c.width, c.height));
    ASSERT_TRUE(std::holds_alternative<PngSize>(size)) << std::get<std::string>(size);
    EXPECT_EQ(std::get<PngSize>(size).width, c.width);
    EXPECT_EQ(image_refusal(std::get<PngSize>(size)), c.refusal);
  }
  // The width and height end at byte 24 of a PNG (8-byte signature, 4-byte length, 4-byte type, 4
  // each for width and height). Cutting to 23 bytes loses the last height byte, so the size reader
  // returns an error.
  EXPECT_TRUE(std::holds_alternative<std::string>(read_png_size(png_claiming(4, 4).substr(0, 23))));
}

TEST_F(Clip, ImagesOverTheCapsAreRefusedBeforeTheyAreDecoded) {
  struct Case {
    const char* name;
    std::string png;
    std::string error_prefix;  // "" for sent
  };
  // The error this program's decoder gives when the caps pass but the file holds no image.
  const std::string decoder = "PNG okunamadı";  // passed the caps, then the decoder found no image
  const Case cases[] = {
      {"12000×12000", claimed(12000, 12000), kImageTooManyPixels},
      {"16385 wide", claimed(16385, 1), kImageTooWide},
      {"exactly 64 MiB: within", claimed(4, 4, kMaxImageBytes), decoder},
      {"64 MiB and a byte", claimed(4, 4, kMaxImageBytes + 1), kImageTooLarge},
      {"a real image", other_encoder_png(picture(6)), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.board.set_png(c.png);
    const size_t pool_before = pool().size();
    const size_t checks = requests_to("POST", "/api/sync/blocks/check");
    const std::string error =
        error_of(clip_send_now(make_call("clip_send_now", {}), context(), sync_state));
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
    if (c.error_prefix.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(pool().size(), pool_before + 1);
      EXPECT_EQ(pool()[0]["hash"], sync::sha256_hex(*encode_png(picture(6))));
    } else {
      EXPECT_EQ(pool().size(), pool_before);
      // Refusals happen before any blocks/check request.
      EXPECT_EQ(requests_to("POST", "/api/sync/blocks/check"), checks);
    }
  }
}

// A paste takes the clipboard's image as a file only where no text is offered beside it, in
// the format its owner offers (PNG first), bytes as they are.
TEST_F(Clip, APasteTakesTheOfferedImageOnlyWhereNoTextIsOffered) {
  // Returns the pasted bytes, or "error: " plus the CommandError text. An empty string means no
  // image was taken.
  const auto read = [&]() -> std::string {
    try {
      return run(clip_read_image(make_call("clip_read_image", {}), context())).bytes;
    } catch (const CommandError& e) {
      return std::string("error: ") + e.what();
    }
  };
  const std::string screenshot = other_encoder_png(picture(6));
  const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "JFIF bytes";
  const std::string gif = "GIF89a bytes";
  const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 bytes", 19);
  const std::string bmp = std::string("BM", 2) + std::string(40, '\0');
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> png;
    std::map<std::string, std::string> others;
    std::string expected;
  };
  const Case cases[] = {
      {"a PNG alone: the owner's bytes, not this program's encoding", {}, screenshot, {}, screenshot},
      {"text alone is the field's own paste", "metin", {}, {}, ""},
      {"text and a PNG: the text", "metin", screenshot, {}, ""},
      {"a JPEG alone", {}, {}, {{"image/jpeg", jpeg}}, jpeg},
      {"PNG and JPEG: the PNG", {}, screenshot, {{"image/jpeg", jpeg}}, screenshot},
      {"a GIF", {}, {}, {{"image/gif", gif}}, gif},
      {"a WebP", {}, {}, {{"image/webp", webp}}, webp},
      {"a BMP", {}, {}, {{"image/bmp", bmp}}, bmp},
      {"a format no paste takes", {}, {}, {{"image/x-xcf", "gimp"}}, ""},
      {"bytes that are not the offered format", {}, "GIF89a, not a PNG", {}, ""},
      {"a JPEG offered as a GIF", {}, {}, {{"image/gif", jpeg}}, ""},
      {"over 64 MiB", {}, claimed(4, 4, kMaxImageBytes + 1), {}, std::string("error: ") + kImageTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.board.set(c.text);
    app.board.png = c.png;
    app.board.other_images = c.others;
    EXPECT_EQ(read(), c.expected);
  }

  // Refused by the size its owner tells, before any byte is asked for.
  app.board.set_png(claimed(4, 4, kMaxImageBytes + 1));
  app.board.tells_size = true;
  const int reads = app.board.image_reads;
  EXPECT_EQ(read(), std::string("error: ") + kImageTooLarge);
  EXPECT_EQ(app.board.image_reads, reads);
  // An image offered but not answered in time is said, never dropped in silence.
  app.board.set_png(screenshot);
  // An image read that fails yields kPastedImageUnreadable.
  app.board.fail_image_reads = true;
  EXPECT_EQ(read(), std::string("error: ") + kPastedImageUnreadable);
  app.board.fail_image_reads = false;
}

TEST_F(Clip, TheSelectedTextIsReadForAMiddleClick) {
  const auto read = [&] { return run(clip_read_selection(make_call("clip_read_selection", {}), context())); };
  app.board.set("the clipboard's text");
  // The clipboard's text is not the selection: with no selection the answer is null.
  EXPECT_EQ(read(), Json(nullptr));
  app.board.selected = "seçili metin";
  EXPECT_EQ(read(), Json("seçili metin"));
  app.board.selected.reset();
}

TEST_F(Clip, TheWatcherTellsOfAnImageItRefusesOnceAndGoesOn) {
  app.board.set_png(claimed(12000, 12000));
  // Six ticks, yet the refusal appears exactly once, both in the log and as an error event.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(tick());
  const std::string told = std::string("pano gönderilemedi: ") + kImageTooManyPixels;
  EXPECT_EQ(warnings(), std::vector<std::string>{told});
  EXPECT_EQ(app.errors(), std::vector<std::string>{told});
  EXPECT_EQ(pool().size(), 0u);

  // Bytes that are no PNG at all (an owner answering every request with its text) are no image.
  app.board.set_png("plain text offered as anything");
  for (int i = 0; i < 2; ++i) tick();
  // No second error event: the non-PNG bytes are not treated as a refused image.
  EXPECT_EQ(app.errors().size(), 1u);

  app.board.set(std::nullopt, picture(8));
  for (int i = 0; i < 2; ++i) tick();
  ASSERT_EQ(pool().size(), 1u);
  EXPECT_EQ(pool()[0]["hash"], sync::sha256_hex(*encode_png(picture(8))));
  // Copied again after something else, the refused image is refused again.
  app.board.set_png(claimed(12000, 12000));
  for (int i = 0; i < 2; ++i) tick();
  // The refused image is re-copied after other content, so it is reported again, making two
  // errors.
  EXPECT_EQ(app.errors().size(), 2u);
}

TEST_F(Clip, SecretsOutliveARestartForADay) {
  using Clock = std::chrono::system_clock;
  // A fixed clock 500,000 hours after the epoch.
  const Clock::time_point start = Clock::time_point(std::chrono::hours(500000));
  clip_state.shared->now = [start] { return start; };
  run(clip_write_text(make_call("clip_write_text", {{"text", "2fa anahtarı"}, {"sensitive", true}}),
                      context()));
  // The sensitive write marks the board's content as secret.
  EXPECT_TRUE(app.board.secret);
  struct Case {
    const char* name;
    std::chrono::hours later;
    bool sent;
  };
  // Cases run in order against one pool. Only the 25-hour case sends, so the pool reaches one item
  // there.
  const Case cases[] = {
      {"an hour later", std::chrono::hours(1), false},
      {"23 hours later", std::chrono::hours(23), false},
      {"25 hours later", std::chrono::hours(25), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new process: a fresh state, the same data folder, the secret still on the clipboard.
    ClipState restarted;
    restarted.shared->now = [at = start + c.later] { return at; };
    restarted.shared->inner.running = true;
    // A fresh Watcher over the restarted state sees only the marks stored in the data folder.
    auto fresh = std::make_shared<Watcher>(app, runtime, restarted.shared, sync_state.shared);
    EXPECT_TRUE(run(watcher_tick(fresh)));
    EXPECT_EQ(pool().size(), c.sent ? 1u : 0u);
  }
}

TEST_F(Clip, TheStateFileIsReadLeniently) {
  using Clock = std::chrono::system_clock;
  const Clock::time_point now = Clock::time_point(std::chrono::hours(500000));
  const auto ms = [&](std::chrono::hours from_now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (now + from_now).time_since_epoch())
        .count();
  };
  const std::string a(64, 'a'), b(64, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> kept;
  };
  // Entries are kept only with a 64-character hash and a numeric `until`. Other keys, short
  // hashes, string times and non-object entries are skipped, and so is the whole file when it is
  // not JSON.
  const Case cases[] = {
      {"no file", "", {}},
      {"not JSON", "{\"secrets\": [", {}},
      {"unknown keys and entries are skipped",
       Json{{"version", 9},
            {"secrets",
             {{{"hash", a}, {"until", ms(std::chrono::hours(2))}, {"note", "x"}},
              {{"hash", "short"}, {"until", ms(std::chrono::hours(2))}},
              {{"hash", b}, {"until", "tomorrow"}},
              42}}}
           .dump(),
       {a}},
      {"lapsed entries are dropped",
       Json{{"secrets",
             {{{"hash", a}, {"until", ms(std::chrono::hours(-1))}},
              {{"hash", b}, {"until", ms(std::chrono::hours(1))}}}}}
           .dump(),
       {b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> kept;
    for (const auto& [hash, until] : read_secrets(c.text, now)) kept.push_back(hash);
    EXPECT_EQ(kept, c.kept);
  }

  // Many secrets: the file keeps the ones that lapse last, and reads back as written.
  ClipState state;
  Clock::time_point at = now;
  state.shared->now = [&at] { return at; };
  // kMaxSecrets + 6 marks, one minute apart. The six that lapse first, "secret 0" to "secret 5",
  // are dropped and "secret 6" is kept.
  for (size_t i = 0; i < kMaxSecrets + 6; ++i) {
    at += std::chrono::minutes(1);
    mark_secret(app, *state.shared, sha_hex("secret " + std::to_string(i)));
  }
  // The stored file read back at the latest clock time matches the in-memory marks.
  const SecretMarks stored = read_secrets(sync::testing::read_file(state_file(app)), at);
  EXPECT_EQ(stored.size(), kMaxSecrets);
  EXPECT_FALSE(stored.count(sha_hex("secret 5")));
  EXPECT_TRUE(stored.count(sha_hex("secret 6")));
  EXPECT_EQ(stored, state.shared->inner.secrets);
}

TEST_F(Clip, DownloadsBeyondTheirLimitAreRefusedBeforeTheyAreRead) {
  Json text_item = put_from_other({{"kind", "text"}, {"text", "kısa"}});
  text_item.erase("text");  // fetched whole
  const Json image_item = put_from_other({{"kind", "image"}, {"mime", "image/png"}}, *encode_png(picture(4)));
  struct Case {
    const char* name;
    Json item;
    Json rule;
  };
  const Case cases[] = {
      // Sent in pieces, with no length told beforehand.
      {"a text item fetched whole", text_item,
       {{"status", 200},
        {"headers", {{"transfer-encoding", "chunked"}}},
        {"body", std::string(kMaxItemBytes + 1, 'x')}}},
      {"an image that says it is larger", image_item,
       {{"status", 200}, {"headers", {{"content-length", std::to_string(kMaxImageBytes + 1)}}}, {"body", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.board.set("önceki");
    Json rule = c.rule;
    // The trailing "*" makes the rule match this item's download path and anything after it.
    rule["path"] = "/api/sync/clipboard/" + std::to_string(c.item["id"].get<int64_t>()) + "*";
    rule["times"] = 1;
    service.fail(rule, token);
    EXPECT_EQ(error_of(clip_copy(make_call("clip_copy", {{"item", c.item}}), context(), sync_state)), kItemTooLarge);
    // Both refusals leave the previous board content in place.
    EXPECT_EQ(app.board.text, "önceki");
  }
}

TEST_F(Clip, SettingsAreAnsweredEvenWhenTheyCannotBeSaved) {
  // The data folder is a file: config.json cannot be written.
  sync::testing::write_file(tmp / "blocked", "x");
  // The app's data folder is this plain file, so saving settings fails.
  ClipApp blocked(tmp / "blocked");
  SyncState fresh;
  ClipState fresh_clip;
  FeatureContext<ClipState> ctx{blocked, runtime, fresh_clip};
  const Json answer = clip_set_settings(
      make_call("clip_set_settings", {{"autoSend", true}, {"autoReceive", false}}), ctx, fresh);
  // The settings are answered and kept in memory even though saving failed.
  EXPECT_EQ(answer, (Json{{"autoSend", true}, {"autoReceive", false}}));
  EXPECT_EQ(clip_settings(make_call("clip_settings", Json::object()), ctx, fresh), answer);
  // Setting them also starts the watcher.
  EXPECT_TRUE(fresh_clip.watcher_started);
  {
    std::lock_guard lock(fresh_clip.shared->mutex);
    // Taken under the shared mutex, which the spawned watcher also reads through.
    fresh_clip.shared->inner.running = false;  // the spawned watcher ends at its first tick
  }
}

}  // namespace
}  // namespace orvane::clip
