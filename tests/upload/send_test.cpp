// upload_send against a loopback server: what goes on the wire, progress, answers, cancelling,
// and the origin check.
#include <gtest/gtest.h>

#include <future>

#include "loopback_server.h"
#include "relay_harness.h"
#include "core/command_error.h"
#include "support/held_relay.h"
#include "upload/upload_target.h"

namespace orvane {
namespace {

using testing::LoopbackServer;
using testing::PendingCall;
using testing::RecordedRequest;
using testing::RelayHarness;

// Progress events come once per this many bytes sent, plus one at the end.
constexpr uint64_t kMiB = 1024 * 1024;

// A relay allowed to send to one loopback server.
struct Upload {
  // The harness takes the server's own origin as its only allowed origin and 2 as its blocking
  // thread count. server is declared before relay, so it is built first and server.origin() is
  // ready in relay's initializer.
  explicit Upload(LoopbackServer::Reply reply = {},
                  LoopbackServer::Behaviour behaviour = LoopbackServer::Behaviour::kAnswer,
                  TransferLimits limits = {})
      : server(std::move(reply), behaviour), relay(server.origin(), 2, limits) {}

  // Builds the minimal object that goes under "args". update replaces or adds top-level keys, so
  // args({{"id", "a-2"}}) keeps url and fileName but changes the id.
  Json args(Json overrides = Json::object()) const {
    Json args = {{"id", "up-1"}, {"url", server.origin() + "/api/storage/upload?folderId=3"},
                 {"fileName", "a.bin"}};
    args.update(overrides);
    return args;
  }
  // Expects exactly one recorded request. When there is none, it returns an empty RecordedRequest
  // so the later checks fail instead of reading front() of an empty vector.
  RecordedRequest only_request() const {
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }
  // Every event the app received must be a progress event. The payloads are returned in arrival
  // order.
  std::vector<Json> progress_events() const {
    std::vector<Json> payloads;
    for (const auto& [event, payload] : relay.app.events) {
      EXPECT_EQ(event, "upload://progress");
      payloads.push_back(payload);
    }
    return payloads;
  }
  // The upload left nothing behind.
  void expect_cleaned_up() const {
    // The staging file is gone and the relay's bookkeeping holds no entry.
    EXPECT_FALSE(std::filesystem::exists(relay.staging_path("up-1")));
    EXPECT_TRUE(relay.maps_empty());
  }

  LoopbackServer server;
  RelayHarness relay;
};

// [[name, value], ...] as the page sends it.
Json pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  // Each pair becomes a two-element array, in the order listed. The header-order checks depend on
  // that order.
  for (const auto& [name, value] : list) out.push_back(Json::array({name, value}));
  return out;
}

// Reads the multipart boundary out of the Content-Type header.
std::string boundary_of(const RecordedRequest& request) {
  const std::string type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(type.starts_with(prefix)) << type;
  return type.substr(prefix.size());
}

// Ordinary fields come first, in the order given, with CR LF inside a value and empty values
// passed through. The file part comes last, and a closing boundary ends the body. Headers keep the
// page's order, and an empty header value is kept. No Expect or User-Agent header is added. In the
// file name, quotes become %22 while non-ASCII letters stay as they are.
TEST(UploadSendTest, SendsTheFormInOrderAndAnswersTheResponse) {
  Upload upload({.status = 201, .body = "{\"id\":\"f1\"}"});
  const std::string content = testing::file_content(70000);
  upload.relay.stage("up-1", content);

  const Answer answer = upload.relay.send(upload.args({
      {"field", "avatar"},
      {"fileName", "rapor \"son\" ğ.png"},
      {"mime", "image/png"},
      {"fields", pairs({{"folderId", "7"}, {"note", "çok\r\nsatır"}, {"empty", ""}})},
      {"headers",
       pairs({{"X-Second", "2"}, {"Authorization", "Bearer tok"}, {"X-First", "1"}, {"X-Empty", ""}})},
  }));
  ASSERT_TRUE(answer.ok) << answer.value;
  // A success answers an object with the status and the response body as text.
  EXPECT_EQ(answer.value, (Json{{"status", 201}, {"body", "{\"id\":\"f1\"}"}}));

  const RecordedRequest request = upload.only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/storage/upload?folderId=3");
  std::vector<std::string> page_headers;
  for (const auto& [name, value] : request.headers) {
    if (name.starts_with("X-") || name == "Authorization") page_headers.push_back(name + "=" + value);
  }
  EXPECT_EQ(page_headers, (std::vector<std::string>{"X-Second=2", "Authorization=Bearer tok",
                                                    "X-First=1", "X-Empty="}));
  EXPECT_EQ(request.header("Expect"), std::nullopt);
  EXPECT_EQ(request.header("User-Agent"), std::nullopt);

  const std::string b = boundary_of(request);
  const std::string expected =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"folderId\"\r\n\r\n7\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nçok\r\nsatır\r\n" +
      "--" + b + "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n" +
      "--" + b +
      "\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"rapor %22son%22 ğ.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      content + "\r\n--" + b + "--\r\n";
  // Content-Length equals the exact length of the expected body, so the body goes out with a fixed
  // length.
  EXPECT_EQ(request.header("Content-Length"), std::to_string(expected.size()));
  EXPECT_TRUE(request.body == expected) << "the multipart body differs";
  upload.expect_cleaned_up();
}

// Only "put" in any case becomes PUT. Anything else, including PATCH, GET and the empty string,
// falls back to POST. Each case builds a fresh Upload so only_request sees exactly one request,
// and the body is multipart either way.
TEST(UploadSendTest, MethodIsPutOnlyForPut) {
  const struct {
    std::optional<std::string> method;
    std::string sent;
  } cases[] = {{std::nullopt, "POST"}, {"put", "PUT"}, {"PUT", "PUT"}, {"pUt", "PUT"},
               {"PATCH", "POST"},      {"post", "POST"}, {"GET", "POST"}, {"", "POST"}};
  for (const auto& c : cases) {
    Upload upload;
    upload.relay.stage("up-1", "data");
    const Answer answer =
        upload.relay.send(c.method ? upload.args({{"method", *c.method}}) : upload.args());
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(upload.only_request().method, c.sent) << c.method.value_or("(absent)");
    EXPECT_EQ(boundary_of(upload.only_request()).empty(), false);
  }
}

// An absent mime and a null mime both leave the file part without a Content-Type. A given mime is
// copied as written, parameters included.
TEST(UploadSendTest, FilePartCarriesTheMimeOnlyWhenGiven) {
  const struct {
    Json mime;  // discarded = absent
    std::optional<std::string> part_type;
  } cases[] = {{Json(Json::value_t::discarded), std::nullopt},
               {nullptr, std::nullopt},
               {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
               {"application/octet-stream", "application/octet-stream"}};
  for (const auto& c : cases) {
    Upload upload;
    upload.relay.stage("up-1", "data");
    Json args = upload.args({{"fileName", "notes.txt"}});
    // A discarded Json marks the case where the key is left out entirely, as opposed to an
    // explicit null.
    if (!c.mime.is_discarded()) args["mime"] = c.mime;
    ASSERT_TRUE(upload.relay.send(args).ok);
    // The file part's headers after its Content-Disposition, up to the blank line.
    const std::string body = upload.only_request().body;
    const size_t start = body.find("filename=\"notes.txt\"");
    // Slices from the filename attribute to the blank line that ends the part's headers. For
    // "application/octet-stream" the slice is filename="notes.txt" followed by \r\nContent-Type:
    // application/octet-stream.
    EXPECT_EQ(body.substr(start, body.find("\r\n\r\n", start) - start),
              "filename=\"notes.txt\"" + (c.part_type ? "\r\nContent-Type: " + *c.part_type : ""))
        << args.dump();
  }
}

// Each refusal answers before any connection is opened, and the staged file is still deleted. A
// mime must be a valid type without CR LF, and a header value with CR LF is refused by name. A
// name with a space is refused. Listed names are refused whatever their case, as "cookie" shows.
// One bad header among good ones refuses the whole send.
TEST(UploadSendTest, RefusedPartsFailWithoutConnectingAndLeaveNothing) {
  const struct {
    Json overrides;
    std::string failure;
  } cases[] = {
      {{{"mime", "not a type"}}, "Geçersiz içerik türü: \"not a type\""},
      {{{"mime", "text/plain\r\nX-Injected: 1"}},
       "Geçersiz içerik türü: \"text/plain\r\nX-Injected: 1\""},
      {{{"headers", pairs({{"X-Ok", "1"}, {"X-Bad", "a\r\nX-Injected: 1"}})}},
       "Geçersiz başlık değeri: X-Bad"},
      {{{"headers", pairs({{"Bad Name", "1"}})}}, "Geçersiz başlık adı: \"Bad Name\""},
      // Headers a browser keeps from page scripts: they would retarget or impersonate.
      {{{"headers", pairs({{"X-Ok", "1"}, {"Host", "evil.test"}})}},
       "Sayfanın gönderemeyeceği başlık: \"Host\""},
      {{{"headers", pairs({{"cookie", "session=1"}})}},
       "Sayfanın gönderemeyeceği başlık: \"cookie\""},
      {{{"headers", pairs({{"Proxy-Authorization", "Basic eA=="}})}},
       "Sayfanın gönderemeyeceği başlık: \"Proxy-Authorization\""},
      {{{"headers", pairs({{"Sec-Fetch-Site", "same-origin"}})}},
       "Sayfanın gönderemeyeceği başlık: \"Sec-Fetch-Site\""},
      {{{"headers", pairs({{"Content-Length", "1"}})}},
       "Sayfanın gönderemeyeceği başlık: \"Content-Length\""},
      {{{"headers", pairs({{"Transfer-Encoding", "chunked"}})}},
       "Sayfanın gönderemeyeceği başlık: \"Transfer-Encoding\""},
      {{{"headers", pairs({{"Connection", "close"}})}},
       "Sayfanın gönderemeyeceği başlık: \"Connection\""},
  };
  for (const auto& c : cases) {
    Upload upload;
    upload.relay.stage("up-1", "data");
    const Answer answer = upload.relay.send(upload.args(c.overrides));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.failure);
    EXPECT_EQ(upload.server.connections(), 0);
    upload.expect_cleaned_up();
  }
}

// A status of 413 or 500 still comes back as an ok answer carrying that status. The invalid byte
// \xff in the body is replaced by the UTF-8 replacement character \xef\xbf\xbd.
TEST(UploadSendTest, ErrorStatusesAreAnswersNotFailures) {
  for (const int status : {413, 500}) {
    Upload upload({.status = status, .body = "too big \xff"});
    upload.relay.stage("up-1", "data");
    const Answer answer = upload.relay.send(upload.args());
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, (Json{{"status", status}, {"body", "too big \xef\xbf\xbd"}}));
    upload.expect_cleaned_up();
  }
}

// The service's answer is kept in memory for the page, so one larger than the answer limit ends
// the send with an error instead of growing without bound; one at the limit arrives whole.
TEST(UploadSendTest, AnAnswerOverTheLimitFailsTheSend) {
  const TransferLimits limits{.answer_bytes = 4096};
  // Three cases. 4096 bytes, exactly the limit, arrives whole. 4097 bytes and 1 MiB both fail with
  // the fixed text naming the 4096-byte limit.
  for (const size_t length : {size_t{4096}, size_t{4097}, size_t{1} << 20}) {
    SCOPED_TRACE(length);
    Upload upload({.status = 200, .body = std::string(length, 'x')},
                  LoopbackServer::Behaviour::kAnswer, limits);
    upload.relay.stage("up-1", "data");
    const Answer answer = upload.relay.send(upload.args());
    if (length <= limits.answer_bytes) {
      ASSERT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(answer.value["body"].get<std::string>().size(), length);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, "Sunucunun yanıtı çok büyük: 4096 bayttan uzun");
    }
    upload.expect_cleaned_up();
  }
}

// One event is sent at each full MiB and one at the end, unless the end falls on a MiB. A file of
// 2.5 MiB gives 1 MiB, 2 MiB and 2.5 MiB. A file of exactly 1 MiB gives one event, and an empty
// file gives none.
TEST(UploadSendTest, ProgressOncePerMiBPlusTheEnd) {
  const struct {
    uint64_t size;
    std::vector<uint64_t> sent;
  } cases[] = {
      {0, {}},
      {300 * 1024, {300 * 1024}},
      {kMiB, {kMiB}},
      {2 * kMiB + kMiB / 2, {kMiB, 2 * kMiB, 2 * kMiB + kMiB / 2}},
      {3 * kMiB - 1, {kMiB, 2 * kMiB, 3 * kMiB - 1}},
  };
  for (const auto& c : cases) {
    Upload upload;
    const std::string content = testing::file_content(c.size);
    upload.relay.stage("up-1", content);
    const Answer answer = upload.relay.send(upload.args());
    ASSERT_TRUE(answer.ok) << answer.value;

    std::vector<uint64_t> sent;
    for (const Json& payload : upload.progress_events()) {
      // Comparing dumps checks the key order id, sent, total as well as the values. sent is copied
      // from the payload itself and is checked through the list below.
      EXPECT_EQ(payload.dump(), Json({{"id", "up-1"},
                                      {"sent", payload["sent"]},
                                      {"total", c.size}}).dump());  // keys in this order
      sent.push_back(payload["sent"].get<uint64_t>());
    }
    EXPECT_EQ(sent, c.sent) << c.size << " bytes";
    // Whatever the size, the file arrived whole (an empty one as an empty part), and large
    // bodies go out at once rather than after a 100-continue wait.
    const RecordedRequest request = upload.only_request();
    // The content lies between the end of the part's headers and the next boundary, so it arrived
    // whole. An empty file shows as the two markers side by side.
    EXPECT_NE(request.body.find("\r\n\r\n" + content + "\r\n--"), std::string::npos);
    EXPECT_EQ(request.header("Expect"), std::nullopt);
  }
}

// Files sent one after another go over the connection the first one opened.
TEST(UploadSendTest, SendsOneAfterAnotherShareTheirConnection) {
  // The keep-alive server leaves each connection open. Three sends one after another, each on a
  // freshly staged id, are counted as a single connection.
  Upload upload({}, LoopbackServer::Behaviour::kKeepAlive);
  for (const char* id : {"a-1", "a-2", "a-3"}) {
    upload.relay.stage(id, std::string("content of ") + id);
    const Answer answer = upload.relay.send(upload.args({{"id", id}}));
    ASSERT_TRUE(answer.ok) << answer.value;
  }
  const auto requests = upload.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The third body holds the third file, so the reused connection carried the later upload and not
  // an earlier one.
  EXPECT_NE(requests[2].body.find("\r\n\r\ncontent of a-3\r\n--"), std::string::npos);
  EXPECT_EQ(upload.server.connections(), 1);
}

TEST(UploadSendTest, CancelStopsASendInFlight) {
  // The server stalls after the headers, so the 32 MiB send cannot finish on its own. The first
  // progress event shows that bytes are moving before the cancel is tried.
  Upload upload({}, LoopbackServer::Behaviour::kStallAfterHeaders);
  upload.relay.stage("up-1", testing::file_content(32 * kMiB));
  PendingCall send("upload_send", Json{{"args", upload.args()}});
  upload.relay.start(&UploadRelay::send, send);
  ASSERT_TRUE(upload.relay.app.wait_for_events(1));  // bytes are on their way

  // While its send is under way, the id is no longer staged, so a chunk for it is answered as
  // unknown.
  EXPECT_EQ(upload.relay.chunk("up-1", "late").value, "yükleme bulunamadı");
  const Answer cancelled = upload.relay.cancel("up-1");
  EXPECT_TRUE(cancelled.ok);
  const Answer answer = send.answer(std::chrono::seconds(10));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Yükleme iptal edildi");
  upload.expect_cleaned_up();
}

// An earlier send of an id that ends while a later opening of the id is being sent leaves the
// later one's cancel handle alone.
TEST(UploadSendTest, CancelReachesTheLaterSendOfAnIdOpenedAgain) {
  // The server holds its answers until release(). The first send of up-1 is received whole and
  // waits for its answer. Staging up-1 again starts a second, 32 MiB send. When the first ends,
  // its cleanup must not remove the second's cancel handle, or the cancel below would not stop the
  // second.
  Upload upload({}, LoopbackServer::Behaviour::kAnswerWhenReleased);
  upload.relay.stage("up-1", "first");
  PendingCall first("upload_send", Json{{"args", upload.args()}});
  upload.relay.start(&UploadRelay::send, first);
  ASSERT_TRUE(upload.server.wait_for_requests(1));  // received whole, its answer held

  // The server takes one request at a time: the second waits with its body part-sent.
  upload.relay.stage("up-1", testing::file_content(32 * kMiB));
  PendingCall second("upload_send", Json{{"args", upload.args()}});
  upload.relay.start(&UploadRelay::send, second);
  // Two events: the first send's single event for its five bytes, then the second send's first
  // event.
  ASSERT_TRUE(upload.relay.app.wait_for_events(2));  // the first's one, then the second's

  upload.server.release();
  EXPECT_EQ(first.answer().value["status"], 200);
  EXPECT_TRUE(upload.relay.cancel("up-1").ok);
  const Answer answer = second.answer(std::chrono::seconds(10));
  EXPECT_EQ(answer.value, "Yükleme iptal edildi");
  upload.expect_cleaned_up();
}

// Offloads an empty job to the blocking pool, then fulfils done. The job can run only if a pool
// thread is free.
Task<void> offload_nothing(Runtime& runtime, std::promise<void>& done) {
  co_await runtime.offload([] {});
  done.set_value();
}

// Sends a server holds open wait on threads of their own: the shared pool (two threads here)
// still runs other commands' file work at once, and each held send can still be cancelled.
TEST(UploadSendTest, HeldSendsLeaveTheBlockingPoolFree) {
  // Eight sends are held against a two-thread pool. If each held send kept a pool thread, the
  // offloaded job below would never run, and the 10-second wait would time out.
  Upload upload({}, LoopbackServer::Behaviour::kStallAfterHeaders);
  constexpr int kHeld = 8;
  std::vector<PendingCall> sends;
  sends.reserve(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    const std::string id = "held-" + std::to_string(i);
    upload.relay.stage(id, testing::file_content(2 * kMiB));
    sends.emplace_back("upload_send", Json{{"args", upload.args({{"id", id}})}});
    upload.relay.start(&UploadRelay::send, sends.back());
  }
  // Returns once all eight have reported progress, so each one is in flight before the pool is
  // tried.
  ASSERT_TRUE(upload.relay.app.wait_for_uploads_reporting(kHeld));  // all eight in flight

  std::promise<void> offloaded;
  upload.relay.runtime.spawn(offload_nothing(upload.relay.runtime, offloaded));
  EXPECT_EQ(offloaded.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the blocking pool is held by the sends";

  // Each held send answers the cancel with the cancelled text, and no bookkeeping is left
  // afterwards.
  for (int i = 0; i < kHeld; ++i) upload.relay.cancel("held-" + std::to_string(i));
  for (auto& send : sends) EXPECT_EQ(send.answer().value, "Yükleme iptal edildi");
  EXPECT_TRUE(upload.relay.maps_empty());
}

// A server that stops taking the body ends the send once the stall limit passes without a byte.
TEST(UploadSendTest, AStalledSendFailsAfterTheStallLimit) {
  // The connect limit is 30 seconds and the stall limit is 1 second. The server stops taking the
  // body after the headers, so the stall limit ends the send with a text containing "too slow".
  Upload upload({}, LoopbackServer::Behaviour::kStallAfterHeaders,
                TransferLimits{.connect = std::chrono::seconds(30), .stall = std::chrono::seconds(1)});
  upload.relay.stage("up-1", testing::file_content(kMiB));
  const Answer answer = upload.relay.send(upload.args());
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("too slow"), std::string::npos) << answer.value;
  upload.expect_cleaned_up();
}

// A network path that stops moving bytes, or a host that never answers a connect, holds no
// ending: the sign-out and the program's stop each end the send within about two seconds,
// whatever the limits on connecting and stalling (a minute by default) would allow.
TEST(UploadSendTest, EndingsStopASendOnADeadPathAtOnce) {
  // Four cases combine a frozen relay or a black hole with a sign-out or a quit.
  struct Case {
    const char* name;
    bool black_hole;
    bool quit;  // the program stops, instead of a sign-out
  };
  for (const Case c : {Case{"frozen, sign-out", false, false}, Case{"frozen, quit", false, true},
                       Case{"black hole, sign-out", true, false}, Case{"black hole, quit", true, true}}) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    testing::HeldRelay frozen(static_cast<uint16_t>(std::stoi(server.origin().substr(17))));
    testing::BlackHole hole;
    const uint16_t port = c.black_hole ? hole.port() : frozen.port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    RelayHarness relay(origin);
    relay.stage("up-1", testing::file_content(16 * kMiB));
    PendingCall send("upload_send",
                     Json{{"args", {{"id", "up-1"}, {"url", origin + "/api/x"}, {"fileName", "a"}}}});
    relay.start(&UploadRelay::send, send);
    // Only the frozen path waits for bytes to move before freezing. The black hole is the host
    // that never answers a connect, so no progress comes from it.
    if (!c.black_hole) {
      ASSERT_TRUE(relay.app.wait_for_events(1));  // bytes are on their way
      frozen.freeze();
    }
    // The pause lets the send settle into its dead wait before the ending starts, so the timing
    // measures the ending alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto began = std::chrono::steady_clock::now();
    if (c.quit) {
      // A stop of the runtime has no answer check and no cleanup check here. Only its speed is
      // measured.
      relay.runtime.stop();
    } else {
      std::promise<void> ended;
      // A second UploadRelay over the same state, app and runtime runs cancel_all as a task on the
      // runtime. The lambda has no captures, so its parameters live in the coroutine frame. ended
      // is a reference that stays alive because the test waits on it.
      relay.runtime.spawn([](UploadRelay relay, std::promise<void>& ended) -> Task<void> {
        co_await relay.cancel_all();
        ended.set_value();
      }(UploadRelay(relay.state, relay.app, relay.runtime, origin), ended));
      EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
      const Answer answer = send.answer(std::chrono::seconds(5));
      EXPECT_EQ(answer.value, "Yükleme iptal edildi");
    }
    // Either ending must finish within 3 seconds of began, well under the connect and stall
    // limits.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    if (!c.quit) {
      EXPECT_TRUE(relay.maps_empty());
      EXPECT_FALSE(std::filesystem::exists(relay.staging_path("up-1")));
    }
  }
}

TEST(UploadSendTest, FailuresOfTheSendStillDeleteTheFile) {
  Upload upload;
  upload.relay.stage("up-1", "data");
  // A url that does not parse fails without any connection, yet the staged file is still removed.
  const Answer bad_url = upload.relay.send(upload.args({{"url", "no url at all"}}));
  EXPECT_FALSE(bad_url.ok);
  EXPECT_EQ(upload.server.connections(), 0);
  upload.expect_cleaned_up();

  // A bad argument fails before the staged upload is touched.
  upload.relay.stage("up-1", "data");
  // This call lacks url and fails while decoding, so up-1 stays staged: one pending entry, with
  // its file still on disk.
  const Answer missing_url = upload.relay.send(Json{{"id", "up-1"}, {"fileName", "a"}});
  EXPECT_EQ(missing_url.value,
            "invalid args `args` for command `upload_send`: missing field `url`");
  EXPECT_EQ(upload.relay.state.pending.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(upload.relay.staging_path("up-1")));

  // An id that was never staged is answered as unknown, and the staged up-1 is left as it was.
  EXPECT_EQ(upload.relay.send(upload.args({{"id", "other"}})).value, "yükleme bulunamadı");
}

TEST(UploadSendTest, ConnectionFailureAnswersTheClientsText) {
  // The server is allowed but gone by the time the upload is sent.
  std::string origin;
  RelayHarness relay([&] {
    LoopbackServer gone;
    origin = gone.origin();
    return origin;
  }());
  relay.stage("up-1", "data");
  const Answer answer =
      relay.send(Json{{"id", "up-1"}, {"url", origin + "/api/x"}, {"fileName", "a"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("127.0.0.1"), std::string::npos) << answer.value;
  EXPECT_FALSE(std::filesystem::exists(relay.staging_path("up-1")));
  EXPECT_TRUE(relay.maps_empty());
}

// target is listening but is not the allowed origin. The refusal names its origin, and neither
// server sees a connection.
TEST(UploadSendTest, ANotAllowedOriginIsNeverContacted) {
  LoopbackServer target;
  Upload upload;  // allowed: its own server only
  upload.relay.stage("up-1", "data");
  const Answer answer = upload.relay.send(upload.args({{"url", target.origin() + "/api/x"}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Yükleme adresine izin verilmiyor: " + target.origin());
  EXPECT_EQ(target.connections(), 0);
  EXPECT_EQ(upload.server.connections(), 0);
  upload.expect_cleaned_up();
}

TEST(UploadTargetPolicyTest, OnlyTheServiceOriginPasses) {
  const UploadTargetPolicy policy("https://api.example.test/api");
  // The scheme must be https and the host must match in any letter case. An explicit :443 passes
  // like the default port, and any path or query passes.
  for (const char* allowed : {"https://api.example.test/api/storage/upload",
                              "https://API.Example.test:443/api/x?y=1"}) {
    EXPECT_NO_THROW(policy.check(TargetUrl::parse(allowed))) << allowed;
  }
  // Refused: plain http, another port, the parent domain, a longer host ending in the same name,
  // the name before an @, and the origin appearing only in the query.
  for (const char* refused :
       {"http://api.example.test/api/x", "https://api.example.test:8443/api/x",
        "https://example.test/api/x", "https://api.example.test.evil.test/api/x",
        "https://api.example.test@evil.test/api/x", "https://evil.test/?https://api.example.test"}) {
    EXPECT_THROW(policy.check(TargetUrl::parse(refused)), CommandError) << refused;
  }
  // These throw already in TargetUrl::parse: an ftp scheme, no scheme, an empty string and a
  // scheme without a host.
  for (const char* unusable : {"ftp://api.example.test/x", "api.example.test/x", "", "https://"}) {
    EXPECT_THROW(TargetUrl::parse(unusable), CommandError) << unusable;
  }
  // A build without a usable service address sends nowhere.
  EXPECT_THROW(UploadTargetPolicy("").check(TargetUrl::parse("https://api.example.test/x")),
               CommandError);
}

}  // namespace
}  // namespace orvane
