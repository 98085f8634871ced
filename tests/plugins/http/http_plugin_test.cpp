// The http plug-in end to end against servers on 127.0.0.1, through the same calls the page makes.
#include "platform/plugins/http/http_plugin.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "core/text.h"
#include "loopback_server.h"
#include "support/call_recorder.h"

namespace orvane {
namespace {

using testing::Connection;
using testing::LoopbackServer;
using testing::PendingCall;
using testing::ReceivedRequest;
using testing::SilentListener;

// Unreserved characters pass through and every other byte becomes %XX in upper-case hex; "a b"
// becomes "a%20b", and a two-byte UTF-8 character becomes two escapes. Reading the text as
// unsigned char keeps bytes of 0x80 and above at two hex digits.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // This holds '%', two hex digits and the terminating NUL.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// Headers as the page sends them: [[name, value]...].
Json header_list(std::vector<std::pair<std::string, std::string>> headers) { return Json(headers); }

// Waits for something another thread brings about; fails the test after ten seconds.
template <class Condition>
void wait_until(Condition condition) {
  // The deadline is fixed once, so the ten seconds count from the first call and not from each
  // check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    // A failing ASSERT here returns from wait_until only; the calling test goes on and reports its
    // own later failures.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited in vain";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The byte at `offset` of the large streamed body: a pattern whose period does not divide any
// buffer size, so a lost, repeated or reordered piece shows.
char pattern_byte(uint64_t offset) { return static_cast<char>(offset % 251); }

// The plug-in is built lazily by the first call to plugin(). Options passed later are ignored, so
// a test that needs options must pass them before any other call.
class HttpPluginTest : public ::testing::Test {
 protected:
  // The scope admits only servers the test allows, over http and https.
  void allow(uint16_t port) { allowed_.insert(port); }

  HttpPlugin& plugin(HttpPluginOptions options = {}) {
    if (!plugin_) {
      plugin_ = std::make_unique<HttpPlugin>(
          [this](std::string_view url) -> std::optional<std::string> {
            // The scope callback reads `allowed_` each time it runs, so ports allowed after the
            // plug-in exists are still admitted. It returns nullopt to admit a URL or an error
            // text to refuse it.
            for (const uint16_t port : allowed_) {
              const std::string authority = "127.0.0.1:" + std::to_string(port) + "/";
              if (url.starts_with("http://" + authority) ||
                  url.starts_with("https://" + authority)) {
                return std::nullopt;
              }
            }
            return "url not allowed on the configured scope: " + std::string(url);
          },
          options);
    }
    return *plugin_;
  }

  Answer call(const std::string& command, Json args) {
    PendingCall pending("plugin:http|" + command, std::move(args));
    // handle returns true when it recognises the command. The answer itself is read from the
    // PendingCall.
    EXPECT_TRUE(plugin().handle(command, std::move(pending.call())));
    return pending.answer();
  }

  // `fetch` as the page sends a request body: the bytes as the call's body, the arguments in a
  // header.
  Answer call_with_body(const Json& args, std::string_view body) {
    PendingCall pending("plugin:http|fetch");
    // The arguments travel percent-encoded in a header because the call's body carries the raw
    // request bytes.
    pending.call().headers["x-fetch-args"] = percent_encode(args.dump());
    pending.call().body = ByteBuffer::copy_of(body);
    EXPECT_TRUE(plugin().handle("fetch", std::move(pending.call())));
    return pending.answer();
  }

  // This returns the request id that the page uses in fetch_send and fetch_read_body.
  uint64_t fetch(const Json& args) {
    const Answer answer = call("fetch", args);
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value.get<uint64_t>();
  }

  Json send(uint64_t rid) {
    const Answer answer = call("fetch_send", {{"rid", rid}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }

  // Reads until an answer carries no bytes (the end) or fails, and returns what came before. A
  // failure is also reported by the EXPECT.
  std::string read_all(uint64_t rid) {
    std::string body;
    for (;;) {
      const Answer answer = call("fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(answer.ok) << answer.value;
      if (!answer.ok || !answer.bytes) return body;
      body += *answer.bytes;
    }
  }

  // `update` lets `extra` replace the defaults, so passing "headers" overrides the empty list.
  static Json get(const std::string& url, Json extra = Json::object()) {
    Json args = {{"method", "GET"}, {"url", url}, {"headers", Json::array()}};
    args.update(extra);
    return args;
  }

 private:
  std::set<uint16_t> allowed_;
  std::unique_ptr<HttpPlugin> plugin_;
};

// Repeated Set-Cookie headers must stay separate entries in server order, and after the body ends
// the request id is forgotten.
TEST_F(HttpPluginTest, AnswersStatusHeadersAndBodyThenForgetsTheRequest) {
  LoopbackServer server([&](Connection& connection) {
    if (auto request = connection.read_request()) {
      connection.respond(404, "Nicht Gefunden",
                         {{"X-One", "1"},
                          {"Set-Cookie", "a=1"},
                          {"Set-Cookie", "b=2"},
                          {"Content-Disposition", "attachment; filename=caf\xE9.txt"}},
                         "missing");
    }
  });
  allow(server.port());

  const uint64_t rid = fetch(get(server.url("/files/1")));
  const Json head = send(rid);
  EXPECT_EQ(head["status"], 404);
  EXPECT_EQ(head["statusText"], "Nicht Gefunden");
  EXPECT_EQ(head["url"], server.url("/files/1"));
  EXPECT_EQ(head["rid"], rid);
  const Json headers = head["headers"];
  // Three headers come from the plug-in's request handling, so six in all: the four sent plus
  // Content-Length and Connection.
  ASSERT_EQ(headers.size(), 6u) << headers;  // with Content-Length and Connection
  EXPECT_EQ(headers[0], Json::array({"X-One", "1"}));
  EXPECT_EQ(headers[1], Json::array({"Set-Cookie", "a=1"}));
  EXPECT_EQ(headers[2], Json::array({"Set-Cookie", "b=2"}));
  // Header bytes reach the page one character each, as in a browser.
  EXPECT_EQ(headers[3], Json::array({"Content-Disposition", "attachment; filename=caf\u00e9.txt"}));

  // Reading to the end closes the request, which is why the next read reports it as not found.
  EXPECT_EQ(read_all(rid), "missing");
  EXPECT_EQ(plugin().open_requests(), 0u);
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).value,
            "fetch request " + std::to_string(rid) + " not found");
}

TEST_F(HttpPluginTest, SendsTheRequestAsThePageGaveIt) {
  LoopbackServer server([&](Connection& connection) {
    if (auto request = connection.read_request()) {
      server.record(*request);
      connection.respond(200, "OK", {});
    }
  });
  allow(server.port());

  // The extra 3 bytes keep the length from being a multiple of 1024, and the (i*7)&0xFF pattern
  // makes a shifted or dropped chunk show.
  std::string binary(12 * 1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7) & 0xFF);
  // The lower-case method must reach the server upper-cased. The UTF-8 "ç" in X-Name must arrive
  // as the single byte 0xE7.
  const Json post = {{"method", "post"},
                     {"url", server.url("/upload?x=1")},
                     {"headers", header_list({{"Authorization", "Bearer tok"},
                                              {"Content-Type", "application/octet-stream"},
                                              {"X-Name", "\u00e7ay"}})}};
  const Answer posted = call_with_body(post, binary);
  ASSERT_TRUE(posted.ok) << posted.value;
  send(posted.value.get<uint64_t>());
  // A request with no headers key and no body still sends Content-Length: 0 on a PUT.
  send(fetch({{"method", "PUT"}, {"url", server.url("/empty")}}));

  // Waiting for both connections to finish makes sure both requests have been recorded before they
  // are read.
  server.wait_for_finished_connections(2);
  const std::vector<ReceivedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const ReceivedRequest& upload = requests[0];
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.target, "/upload?x=1");
  EXPECT_TRUE(upload.body == binary)
      << "the body arrived changed, " << upload.body.size() << " bytes";
  EXPECT_EQ(upload.header("authorization"), "Bearer tok");
  EXPECT_EQ(upload.header("content-type"), "application/octet-stream");
  // The literal is split because "\xE7ay" would read "a" as a third hex digit of the escape.
  EXPECT_EQ(upload.header("x-name"),
            "\xE7"
            "ay");
  // No Expect header is added, even for a 12 MiB body.
  EXPECT_EQ(upload.header("expect"), std::nullopt);

  const ReceivedRequest& empty = requests[1];
  EXPECT_EQ(empty.method, "PUT");
  EXPECT_EQ(empty.header("content-length"), "0");
  EXPECT_EQ(empty.header("content-type"), std::nullopt);  // none invented
}

// The 307 keeps the POST, its body and Authorization on the same origin. The 303 to a second port,
// a different origin, becomes a GET without body, Content-Type or Authorization, while X-Trace is
// kept.
TEST_F(HttpPluginTest, FollowsRedirectsHopByHopKeepingCredentialsWithTheirOrigin) {
  LoopbackServer other([&](Connection& connection) {
    if (auto request = connection.read_request()) {
      other.record(*request);
      connection.respond(200, "OK", {}, "done");
    }
  });
  LoopbackServer api([&](Connection& connection) {
    if (auto request = connection.read_request()) {
      api.record(*request);
      // The first hop redirects with a relative Location, so it must resolve against the current
      // URL.
      if (request->target == "/start") {
        connection.respond(307, "Temporary Redirect", {{"Location", "/kept"}});
      } else {
        connection.respond(303, "See Other", {{"Location", other.url("/final")}});
      }
    }
  });
  allow(api.port());
  allow(other.port());

  const Json args = {{"method", "POST"},
                     {"url", api.url("/start")},
                     {"headers", header_list({{"Authorization", "Bearer tok"},
                                              {"Content-Type", "text/plain"},
                                              {"X-Trace", "7"}})}};
  const Answer fetched = call_with_body(args, "payload");
  ASSERT_TRUE(fetched.ok) << fetched.value;
  const uint64_t rid = fetched.value.get<uint64_t>();
  const Json head = send(rid);
  EXPECT_EQ(head["status"], 200);
  // The head reports the final URL after redirects, not the one the page asked for.
  EXPECT_EQ(head["url"], other.url("/final"));
  EXPECT_EQ(read_all(rid), "done");

  const auto hops = api.requests();
  ASSERT_EQ(hops.size(), 2u);
  for (const ReceivedRequest& hop : hops) {
    EXPECT_EQ(hop.method, "POST");
    EXPECT_EQ(hop.body, "payload");
    EXPECT_EQ(hop.header("authorization"), "Bearer tok");
  }
  const auto last = other.requests();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].method, "GET");
  EXPECT_EQ(last[0].body, "");
  EXPECT_EQ(last[0].header("authorization"), std::nullopt);  // never leaves its origin
  EXPECT_EQ(last[0].header("content-type"), std::nullopt);
  EXPECT_EQ(last[0].header("x-trace"), "7");
}

// `outside` counts connections it receives, so each case can show that a refused URL is never
// contacted, whether it is refused at fetch or on a redirect.
TEST_F(HttpPluginTest, RefusedAddressesAreNeverConnectedTo) {
  SilentListener outside;  // not in the scope
  LoopbackServer api([&](Connection& connection) {
    if (auto request = connection.read_request()) {
      // The path without its leading "/" is the percent-encoded redirect target, which is decoded
      // into Location.
      const std::string target = request->target.substr(1);  // "/<where to>"
      connection.respond(302, "Found", {{"Location", percent_decode(target)}});
    }
  });
  allow(api.port());
  const std::string refused_url = outside.url("/secret");

  struct Case {
    std::string name;
    Json args;
    bool refused_by_fetch;  // else fetch_send fails
    std::string text;
  };
  const Case cases[] = {
      {"first URL outside the scope", get(refused_url), true,
       "url not allowed on the configured scope: " + refused_url},
      {"unsupported scheme", get("ftp://127.0.0.1:" + std::to_string(outside.port()) + "/f"), true,
       "scheme ftp not supported"},
      {"header that would smuggle a line",
       get(api.url("/x"), {{"headers", header_list({{"X-A", "1\r\nX-B: 2"}})}}), true,
       "invalid request header X-A"},
      {"redirect out of the scope", get(api.url("/" + percent_encode(refused_url))), false,
       "url not allowed on the configured scope: " + refused_url},
      {"redirect to another scheme",
       get(api.url("/" +
                   percent_encode("ftp://127.0.0.1:" + std::to_string(outside.port()) + "/f"))),
       false, "scheme ftp not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer fetched = call("fetch", c.args);
    if (c.refused_by_fetch) {
      EXPECT_FALSE(fetched.ok);
      EXPECT_EQ(fetched.value, c.text);
    } else {
      ASSERT_TRUE(fetched.ok) << fetched.value;
      const Answer sent = call("fetch_send", {{"rid", fetched.value}});
      EXPECT_FALSE(sent.ok);
      EXPECT_EQ(sent.value, c.text);
    }
    // A refusal at fetch or at fetch_send also leaves no open request behind.
    EXPECT_EQ(outside.pending_connections(), 0u);
    EXPECT_EQ(plugin().open_requests(), 0u);
  }
}

// Each /hop/N redirects to /hop/N+1 until 3. With a limit of 3, the hops 0→1→2→3 take exactly
// three redirects; a limit of 2 fails on the third, which comes from /hop/2.
TEST_F(HttpPluginTest, MaxRedirectionsLimitsTheHops) {
  LoopbackServer server([&](Connection& connection) {
    if (auto request = connection.read_request()) {
      // The hop number is parsed from what follows the "/hop/" prefix.
      const int hop = std::stoi(request->target.substr(std::string("/hop/").size()));
      if (hop < 3) {
        connection.respond(302, "Found", {{"Location", "/hop/" + std::to_string(hop + 1)}});
      } else {
        connection.respond(200, "OK", {}, "arrived");
      }
    }
  });
  allow(server.port());

  // maxRedirections 0 hands the redirect answer itself to the page.
  Json head = send(fetch(get(server.url("/hop/0"), {{"maxRedirections", 0}})));
  EXPECT_EQ(head["status"], 302);
  EXPECT_EQ(head["url"], server.url("/hop/0"));

  head = send(fetch(get(server.url("/hop/0"), {{"maxRedirections", 3}})));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], server.url("/hop/3"));

  const Answer failed =
      call("fetch_send", {{"rid", fetch(get(server.url("/hop/0"), {{"maxRedirections", 2}}))}});
  EXPECT_EQ(failed.value, "too many redirects: more than 2, the last from " + server.url("/hop/2"));
}

TEST_F(HttpPluginTest, DataUrlsAreAnsweredFromTheUrlWithoutTheScope) {
  // Nothing is allowed: a data: URL needs no scope.
  const uint64_t rid = fetch(get("data:application/json;base64,eyJvayI6dHJ1ZX0="));
  const Json head = send(rid);
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], "data:application/json;base64,eyJvayI6dHJ1ZX0=");
  EXPECT_EQ(head["headers"], Json::array({Json::array({"content-type", "application/json"})}));
  EXPECT_EQ(read_all(rid), "{\"ok\":true}");

  // "%%%" is not valid base64, so fetch refuses the URL before any send.
  EXPECT_EQ(call("fetch", get("data:;base64,%%%")).value, "invalid data: URL");
}

// Cancelling is checked twice: while fetch_send waits for a head that never comes, and while the
// body is streaming.
TEST_F(HttpPluginTest, CancelStopsTheTransferAtAnyStage) {
  LoopbackServer server([&](Connection& connection) {
    auto request = connection.read_request();
    if (!request) return;
    server.record(*request);
    if (request->target == "/silent") {
      connection.wait_for_close();
      return;
    }
    // A body without end, until the client goes away.
    if (!connection.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    const std::string block(64 * 1024, 'b');
    while (connection.write(block)) {
    }
  });
  allow(server.port());

  // Before the answer: the waiting fetch_send learns of it.
  const uint64_t waiting = fetch(get(server.url("/silent")));
  PendingCall send_call("plugin:http|fetch_send", {{"rid", waiting}});
  plugin().handle("fetch_send", std::move(send_call.call()));
  // Waiting for the recorded request makes the cancel land while fetch_send is waiting on the
  // server, not before the connection exists.
  wait_until([&] { return server.requests().size() == 1; });
  EXPECT_TRUE(call("fetch_cancel", {{"rid", waiting}}).ok);
  EXPECT_EQ(send_call.answer().value, "request " + std::to_string(waiting) + " was cancelled");
  server.wait_for_finished_connections(1);

  // In the middle of the body.
  const uint64_t streaming = fetch(get(server.url("/endless")));
  send(streaming);
  const Answer first = call("fetch_read_body", {{"rid", streaming}});
  ASSERT_TRUE(first.bytes);
  EXPECT_FALSE(first.bytes->empty());
  EXPECT_TRUE(call("fetch_cancel_body", {{"rid", streaming}}).ok);
  // Two connections finished means the streaming one ended too, so the transfer really stopped and
  // did not just stop being read.
  server.wait_for_finished_connections(2);  // the server's writes failed: the connection is gone
  EXPECT_EQ(call("fetch_read_body", {{"rid", streaming}}).value,
            "fetch request " + std::to_string(streaming) + " not found");
  // The transfer winds down asynchronously, so the test polls active_transfers instead of checking
  // it once.
  wait_until([&] { return plugin().active_transfers() == 0; });
  EXPECT_EQ(plugin().open_requests(), 0u);
  // Cancelling an id that is already gone still answers ok.
  EXPECT_TRUE(call("fetch_cancel", {{"rid", streaming}}).ok);  // once more: nothing left to stop
}

TEST_F(HttpPluginTest, FailuresNameWhatWentWrong) {
  // The TLS handshake never completes here, so the 200 ms connectTimeout sets the reported time in
  // the message.
  SilentListener silent;  // accepts TCP, never speaks TLS
  allow(silent.port());
  const std::string https_url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  Answer sent = call("fetch_send", {{"rid", fetch(get(https_url, {{"connectTimeout", 200}}))}});
  EXPECT_EQ(sent.value, "connection to " + https_url + " timed out after 200 ms");

  uint16_t closed_port;
  {
    // The server exists only inside this block, so its port is used after it has stopped. Only the
    // message prefix is checked, because the system's error text follows it.
    LoopbackServer gone([](Connection&) {});
    closed_port = gone.port();
  }
  allow(closed_port);
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  sent = call("fetch_send", {{"rid", fetch(get(closed_url))}});
  EXPECT_FALSE(sent.ok);
  EXPECT_TRUE(sent.value.get<std::string>().starts_with("request to " + closed_url + " failed: "))
      << sent.value;

  // The server announces 1000 bytes, sends nine and ends its handler, so the body is cut short.
  LoopbackServer cut([&](Connection& connection) {
    if (connection.read_request()) {
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this");
    }
  });
  allow(cut.port());
  const uint64_t rid = fetch(get(cut.url()));
  send(rid);
  Answer read;
  std::string received;
  while ((read = call("fetch_read_body", {{"rid", rid}})).ok && read.bytes) received += *read.bytes;
  // Data already received is delivered before the failure is reported.
  EXPECT_EQ(received, "only this");
  EXPECT_TRUE(read.value.get<std::string>().starts_with("reading the response body from " +
                                                        cut.url() + " failed: "))
      << read.value;
  EXPECT_EQ(plugin().open_requests(), 0u);
}

// Headers that speak for the connection, a proxy or the user's session are the program's to set:
// refused before anything is sent, in either letter case.
TEST_F(HttpPluginTest, HeadersBrowsersForbidAreRefused) {
  SilentListener server;
  allow(server.port());
  // Both letter cases of Host are listed because the refusal must not depend on case.
  for (const char* name :
       {"Host", "host", "Cookie", "Connection", "Content-Length", "Transfer-Encoding",
        "Proxy-Authorization", "Sec-Fetch-Site", "Keep-Alive", "Origin"}) {
    const Json args = get(server.url("/x"), {{"headers", header_list({{name, "evil.test"}})}});
    const Answer fetched = call("fetch", args);
    EXPECT_FALSE(fetched.ok) << name;
    EXPECT_EQ(fetched.value,
              "forbidden request header " + std::string(name) + ": the program sets it itself");
    // The body-carrying path, with its arguments in a header, must refuse with the same text.
    const Answer with_body = call_with_body(args, "x");
    EXPECT_EQ(with_body.value, fetched.value) << name;
  }
  EXPECT_EQ(server.pending_connections(), 0u);
  EXPECT_EQ(plugin().open_requests(), 0u);
}

// Arguments nested deeper than any real request are refused while they are read, before any
// recursive copy of them could exhaust the stack.
TEST_F(HttpPluginTest, DeeplyNestedArgumentsAreRefused) {
  // With 300000 levels of "[" and "]", a recursive copy would run far beyond the 128-level limit
  // the reader enforces.
  constexpr size_t kDepth = 300000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  PendingCall pending("plugin:http|fetch");
  pending.call().headers["x-fetch-args"] = "{\"method\":\"GET\",\"headers\":" + deep + "}";
  ASSERT_TRUE(plugin().handle("fetch", std::move(pending.call())));
  const Answer answer = pending.answer();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `headers` for command `fetch`: nested deeper than 128 levels");
}

// A server that sends the head and then nothing more: the page's read fails after the stall
// time-out instead of waiting for ever.
TEST_F(HttpPluginTest, ABodyThatStopsArrivingFailsTheRead) {
  LoopbackServer silent_body([&](Connection& connection) {
    if (connection.read_request()) {
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
      connection.wait_for_close();
    }
  });
  allow(silent_body.port());
  // The options are passed before any other call, since the plug-in is built on first use.
  plugin(HttpPluginOptions{.stall_timeout = std::chrono::seconds(1)});
  const uint64_t rid = fetch(get(silent_body.url()));
  EXPECT_EQ(send(rid)["status"], 200);
  const Answer read = call("fetch_read_body", {{"rid", rid}});
  EXPECT_FALSE(read.ok);
  EXPECT_TRUE(read.value.get<std::string>().starts_with("reading the response body from " +
                                                        silent_body.url() + " failed: "))
      << read.value;
  EXPECT_EQ(plugin().open_requests(), 0u);
}

TEST_F(HttpPluginTest, StreamsAHugeBodyThroughABoundedBuffer) {
  // 200 MiB pushed through a 1 MiB buffer limit can only finish if the transfer pauses and resumes
  // many times.
  constexpr uint64_t kSize = 200ull * 1024 * 1024;
  constexpr size_t kBlock = 1024 * 1024;
  LoopbackServer server([&](Connection& connection) {
    if (!connection.read_request()) return;
    if (!connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
                          "\r\n\r\n"))
      return;
    std::string block(kBlock, '\0');
    for (uint64_t offset = 0; offset < kSize; offset += kBlock) {
      for (size_t i = 0; i < kBlock; ++i) block[i] = pattern_byte(offset + i);
      if (!connection.write(block)) return;
    }
  });
  allow(server.port());
  HttpPlugin& http = plugin({.body_buffer_limit = 1024 * 1024});

  const uint64_t rid = fetch(get(server.url("/big")));
  EXPECT_EQ(send(rid)["status"], 200);
  // Nothing is read until the transfer has filled the buffer and paused.
  wait_until([&] { return http.body_flow().pauses > 0; });

  uint64_t received = 0;
  bool intact = true;
  for (;;) {
    const Answer answer = call("fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(answer.ok) << answer.value;
    if (!answer.bytes) break;
    // After the first mismatch the comparison stops, but the byte count still goes on so the total
    // is checked too.
    for (size_t i = 0; i < answer.bytes->size() && intact; ++i) {
      intact = (*answer.bytes)[i] == pattern_byte(received + i);
    }
    received += answer.bytes->size();
  }
  EXPECT_EQ(received, kSize);
  EXPECT_TRUE(intact);
  // The buffer's peak fill must never exceed the configured limit, and it must be above zero.
  EXPECT_LE(http.body_flow().high_water, http.body_buffer_limit());
  EXPECT_GT(http.body_flow().high_water, 0u);
  EXPECT_EQ(http.open_requests(), 0u);
}

}  // namespace
}  // namespace orvane
