/*
 * Checks the sync client's pieces against fixed inputs. It covers how api_err turns a failed
 * answer into one message, and how the read_*_resp functions accept a JSON body or refuse it with
 * an exact error text. It also covers how to_json writes a Change, and how SyncClient::build
 * assembles or refuses its headers. The last tests check how the client limits bodies that come
 * from a loopback server. Each test builds its own client from a SyncConfig, so the tests share no
 * state.
 */
#include "sync/client.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "plugins/http/loopback_server.h"
#include "sync/sync_state.h"

namespace orvane::sync {
namespace {

// api_err uses the body's `error` string when there is one, even an empty one. Otherwise it gives
// the status line, then at most 200 characters of the body. The last case counts characters, not
// bytes: 200 copies of a two-byte character are kept whole, 400 bytes in all.
TEST(ApiErr, Texts) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  // Three hundred one-byte characters, of which only the first 200 may appear in the text.
  const std::string long_body(300, 'x');
  std::string two_byte;
  for (int i = 0; i < 300; ++i) two_byte += "ç";
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += "ç";
  const Case cases[] = {
      {400, R"({"error":"Geçersiz istek"})", "Geçersiz istek"},
      {400, R"({"error":""})", ""},
      {500, R"({"error":5})", R"(HTTP 500 Internal Server Error: {"error":5})"},
      {500, "", "HTTP 500 Internal Server Error: "},
      {404, "<html>nope</html>", "HTTP 404 Not Found: <html>nope</html>"},
      {599, "x", "HTTP 599 <unknown status code>: x"},
      {502, long_body, "HTTP 502 Bad Gateway: " + long_body.substr(0, 200)},
      {503, two_byte, "HTTP 503 Service Unavailable: " + first_200},
  };
  // The streamed status and body name the failing case in the report.
  for (const auto& c : cases)
    EXPECT_EQ(api_err(c.status, c.body), c.text) << c.status << " " << c.body;
}

// Each read_* function answers a variant: the record, or the exact error text listed here. A
// missing field, a repeated field and a value of the wrong type each fail. A body that is not JSON
// at all fails with `expected value`.
TEST(WireRecords, Reading) {
  struct Case {
    std::string body;
    std::string error;  // empty: reads
  };
  const Case changes[] = {
      {R"({"changes":[{"id":1,"deviceId":2,"path":"a","kind":"file","seq":3}],"more":false,"seq":3})",
       ""},
      {R"({"changes":[{"id":1,"deviceId":2,"path":"a","kind":"file"}],"more":false,"seq":3})",
       "missing field `seq`"},
      {R"({"changes":[{"id":1,"id":1,"deviceId":2,"path":"a","kind":"file","seq":3}],"more":false,"seq":3})",
       "duplicate field `id`"},
      {R"({"changes":[],"more":"no","seq":3})", "invalid type: string \"no\", expected a boolean"},
      {"<html>", "expected value"},
  };
  for (const auto& c : changes) {
    auto r = read_changes_resp(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<ChangesResp>(r)) << std::get<std::string>(r);
      // Deletion and conflict flags absent from the wire read as false.
      const auto& n = std::get<ChangesResp>(r).changes.at(0);
      EXPECT_FALSE(n.is_deleted);
      EXPECT_FALSE(n.has_conflict);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.body;
      EXPECT_EQ(std::get<std::string>(r), c.error);
    }
  }
  // A status outside any known set is kept as given, and a null nodeId reads as an empty optional.
  auto commit =
      read_commit_resp(R"({"seq":5,"results":[{"path":"a","status":"weird","nodeId":null}]})");
  ASSERT_TRUE(std::holds_alternative<CommitResp>(commit));
  EXPECT_EQ(std::get<CommitResp>(commit).results[0].status, "weird");
  EXPECT_EQ(std::get<CommitResp>(commit).results[0].node_id, std::nullopt);
  // The top-level seq is required even when results is empty.
  EXPECT_EQ(std::get<std::string>(read_commit_resp(R"({"results":[]})")), "missing field `seq`");
}

TEST(WireRecords, ChangeLeavesAbsentValuesOut) {
  // Designated initialisation leaves every optional member unset. Only path and kind, which
  // defaults to "file", are written.
  EXPECT_EQ(to_json(Change{.path = "a/b.txt"}).dump(), R"({"path":"a/b.txt","kind":"file"})");
  // Positional initialisation fills the members in declaration order. The dump shows the camelCase
  // keys in that same order, with delete last.
  Change full{"n", "file", "o", 3, "h", std::vector<std::string>{"b1"}, "2024-01-31T12:00:00Z",
              7,   true};
  EXPECT_EQ(to_json(full).dump(),
            R"({"path":"n","kind":"file","movedFrom":"o","size":3,"hash":"h","blocks":["b1"],)"
            R"("mtime":"2024-01-31T12:00:00Z","baseVersionId":7,"delete":true})");
}

// The bearer header is present even for an empty token. The device headers join only once a key is
// set, and the id is written as given, a negative one included.
TEST(SyncClientBuild, Headers) {
  SyncConfig cfg;
  auto plain = std::get<SyncClient>(SyncClient::build("", cfg));
  EXPECT_EQ(plain.headers(), std::vector<std::string>{"Authorization: Bearer "});
  cfg.device_id = -5;
  EXPECT_EQ(std::get<SyncClient>(SyncClient::build("t", cfg)).headers().size(),
            1u);  // no key: no device headers
  // A tab inside the key is accepted. The line breaks below, \n in the token and \r in the key,
  // make build answer a short text naming which input was refused.
  cfg.device_key = "k\tk";
  EXPECT_EQ(std::get<SyncClient>(SyncClient::build("t", cfg)).headers(),
            (std::vector<std::string>{"Authorization: Bearer t", "X-Sync-Device: -5",
                                      "X-Sync-Key: k\tk"}));
  EXPECT_EQ(std::get<std::string>(SyncClient::build("a\nb", cfg)), "token");
  cfg.device_key = "k\r";
  EXPECT_EQ(std::get<std::string>(SyncClient::build("t", cfg)), "key");
}

TEST(SyncClientBuild, UnreachableServiceSaysErrorSendingRequest) {
  auto client = std::get<SyncClient>(SyncClient::build("t", SyncConfig{}));
  // Port 1 on loopback: nothing listens there.
  auto result = client.post_empty("http://127.0.0.1:1/api/sync/heartbeat");
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  // The message must carry this phrase, whatever the underlying connection error says.
  EXPECT_NE(std::get<std::string>(result).find("error sending request"), std::string::npos);
}

TEST(SyncClientBodies, AFailuresBodyIsKeptToItsStartAndAnOversizedAnswerIsRefused) {
  const std::string failure(3 << 20, 'e');
  const std::string answer(kMaxPeerJsonBytes + 1, ' ');
  // The server answers /failure with a 3 MiB error body, and any other target with a JSON body one
  // byte over kMaxPeerJsonBytes.
  testing::LoopbackServer server([&](testing::Connection& connection) {
    const auto request = connection.read_request();
    if (!request) return;
    if (request->target == "/failure")
      connection.respond(500, "Internal Server Error", {}, failure);
    else
      connection.respond(200, "OK", {{"Content-Type", "application/json"}}, answer);
  });
  auto client = std::get<SyncClient>(SyncClient::build("t", SyncConfig{}));

  const HttpResult failed = client.get(server.url("/failure"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(failed));
  EXPECT_EQ(std::get<HttpResponse>(failed).status, 500);
  // A failed answer still arrives as a response, with its body cut to the first 1 MiB (1 << 20
  // bytes).
  EXPECT_EQ(std::get<HttpResponse>(failed).body, failure.substr(0, 1 << 20));

  const HttpResult oversized = client.get(server.url("/answer"));
  ASSERT_TRUE(std::holds_alternative<std::string>(oversized));
  // A successful answer over the limit becomes an error text instead of a response.
  EXPECT_NE(std::get<std::string>(oversized).find("answer larger than"), std::string::npos);
}

TEST(PutRoots, NeedsARegisteredDevice) {
  SyncShared shared;
  // A fresh SyncShared has no device id, so put_roots stops with the unregistered text.
  EXPECT_EQ(put_roots(shared), "kayıtlı değil");
}

}  // namespace
}  // namespace orvane::sync
