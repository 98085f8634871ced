// The rules the fetch follows without touching the network: redirects, answer heads, data: URLs
// and header bytes.
#include <gtest/gtest.h>

#include "platform/plugins/http/data_url.h"
#include "platform/plugins/http/redirect.h"
#include "platform/plugins/http/response_head.h"
#include "platform/plugins/http/url_gate.h"

namespace orvane::http {
namespace {

// Name match is exact and case-sensitive, since follow_redirect is expected to keep header names
// as given.
bool has(const HttpRequest& request, std::string_view name) {
  for (const auto& [n, v] : request.headers) {
    if (n == name) return true;
  }
  return false;
}

TEST(FollowRedirect, ChangesMethodBodyAndCredentialsLikeBrowsers) {
  struct Case {
    const char* method;
    long status;
    const char* next;
    const char* method_after;
    bool keeps_body;
    bool keeps_authorization;
  };
  // Each row is one rule: 301/302 turn POST into GET, 303 turns every method but HEAD into GET,
  // 307/308 keep method and body, and Authorization survives only when scheme, host and port
  // match, with :443 equal to no port on https.
  const Case cases[] = {
      {"POST", 301, "https://api.example.test/b", "GET", false, true},
      {"POST", 302, "https://api.example.test/b", "GET", false, true},
      {"PUT", 302, "https://api.example.test/b", "PUT", true, true},
      {"PUT", 303, "https://api.example.test/b", "GET", false, true},
      {"HEAD", 303, "https://api.example.test/b", "HEAD", false, true},
      {"POST", 307, "https://api.example.test/b", "POST", true, true},
      {"POST", 308, "https://api.example.test:443/b", "POST", true, true},  // default port: same
      {"DELETE", 302, "https://cdn.example.test/b", "DELETE", true, false},
      {"POST", 307, "http://api.example.test/b", "POST", true, false},  // scheme differs
      {"POST", 307, "https://api.example.test:8443/b", "POST", true, false},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.url = "https://api.example.test/a";
    request.headers = {
        {"Authorization", "Bearer t"}, {"Content-Type", "text/plain"}, {"X-Trace", "1"}};
    // HEAD carries no body, so its row expects none after the redirect.
    if (request.method != "HEAD") request.body = "body";
    const HttpRequest next = follow_redirect(request, c.status, c.next);
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + c.next);
    EXPECT_EQ(next.url, c.next);
    EXPECT_EQ(next.method, c.method_after);
    EXPECT_EQ(next.body.has_value(), c.keeps_body);
    // Content-Type goes with the body; for HEAD there was no body to drop, so it stays.
    EXPECT_EQ(has(next, "Content-Type"), c.keeps_body || c.method == std::string("HEAD"));
    EXPECT_EQ(has(next, "Authorization"), c.keeps_authorization);
    // Headers other than Authorization and Content-Type always survive.
    EXPECT_TRUE(has(next, "X-Trace"));
  }
}

// A bare name replaces the last path segment and drops the query, "/" keeps scheme and host, "//"
// keeps only the scheme, and absolute URLs of any scheme pass through unchanged.
TEST(ResolveLocation, ResolvesAgainstTheAnsweringAddress) {
  const std::string base = "https://api.example.test/v1/files/list?page=2";
  EXPECT_EQ(resolve_location(base, "other"), "https://api.example.test/v1/files/other");
  EXPECT_EQ(resolve_location(base, "/login?next=%2F"), "https://api.example.test/login?next=%2F");
  EXPECT_EQ(resolve_location(base, "//cdn.example.test/x"), "https://cdn.example.test/x");
  EXPECT_EQ(resolve_location(base, "http://127.0.0.1:9/x"), "http://127.0.0.1:9/x");
  EXPECT_EQ(resolve_location(base, "ftp://files.example.test/a"), "ftp://files.example.test/a");
}

// The scheme is compared in any case; of the four calls only the accepted https URL reaches the
// scope check, so asked ends at 1.
TEST(UrlGate, OnlyHttpAndHttpsReachTheScope) {
  int asked = 0;
  const ScopeCheck allow_all = [&](std::string_view) -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  EXPECT_EQ(refuse_network_url("HTTPS://api.example.test/", allow_all), std::nullopt);
  EXPECT_EQ(refuse_network_url("ftp://x/", allow_all), "scheme ftp not supported");
  EXPECT_EQ(refuse_network_url("file:///etc/passwd", allow_all), "scheme file not supported");
  EXPECT_EQ(refuse_network_url("/relative", allow_all), "invalid URL: /relative");
  EXPECT_EQ(asked, 1);
}

// The 100 answer and its blank line are discarded, an empty reason after 404 is filled in, a line
// starting with a tab joins the previous value with one space, and repeated headers stay separate
// and in order.
TEST(HeadReader, SkipsInterimAnswersAndFillsMissingReasons) {
  HeadReader reader;
  for (std::string_view line :
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/2 404 \r\n", "content-type: text/plain\r\n",
        "x-long: first\r\n", "\tsecond\r\n", "set-cookie: a=1\r\n", "set-cookie: b=2\r\n"}) {
    ASSERT_TRUE(reader.feed(line)) << line;
    EXPECT_FALSE(reader.done());
  }
  ASSERT_TRUE(reader.feed("\r\n"));
  ASSERT_TRUE(reader.done());
  const ResponseHead head = reader.take();
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.status_text, "Not Found");
  const std::vector<Header> expected = {{"content-type", "text/plain"},
                                        {"x-long", "first second"},
                                        {"set-cookie", "a=1"},
                                        {"set-cookie", "b=2"}};
  EXPECT_EQ(head.headers, expected);
  // header() lookups ignore case even though names are stored as received.
  EXPECT_EQ(head.header("Content-Type"), "text/plain");

  HeadReader broken;
  // A line not starting with HTTP is refused, and so is a two-digit status.
  EXPECT_FALSE(broken.feed("no status line\r\n"));
  EXPECT_FALSE(broken.feed("HTTP/1.1 20 OK\r\n"));
}

// bytes_to_text turns each byte into the code point of the same value, written as UTF-8;
// text_to_bytes reverses it and gives nullopt above U+00FF or for a truncated sequence such as a
// lone \xC3.
TEST(HeaderBytes, EachByteIsOneCharacterForThePage) {
  EXPECT_EQ(bytes_to_text("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(text_to_bytes("caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(text_to_bytes("plain"), "plain");
  EXPECT_EQ(text_to_bytes("\xE2\x82\xAC"), std::nullopt);  // € lies above U+00FF
  EXPECT_EQ(text_to_bytes("\xC3"), std::nullopt);
}

// An empty type becomes text/plain;charset=US-ASCII, a lone charset gets text/plain in front, the
// base64 flag matches in any case and is removed, and base64 input ignores spaces and missing
// padding.
TEST(DataUrl, DecodesWhatBrowsersDecode) {
  struct Case {
    const char* url;
    const char* mime_type;
    std::string body;
  };
  const Case cases[] = {
      {"data:,Hello%2C%20World%21", "text/plain;charset=US-ASCII", "Hello, World!"},
      {"data:text/html;base64,PGI+aGk8L2I+", "text/html", "<b>hi</b>"},
      {"data:;charset=utf-8,%C3%A7", "text/plain;charset=utf-8", "\xC3\xA7"},
      {"data:application/octet-stream;BASE64,AP8=", "application/octet-stream",
       std::string("\0\xFF", 2)},
      {"data:;base64,SGVs bG8", "text/plain;charset=US-ASCII", "Hello"},  // no padding, a space
      {"data:text/plain,a#fragment", "text/plain", "a"},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_data_url(c.url);
    ASSERT_TRUE(decoded) << c.url;
    EXPECT_EQ(decoded->mime_type, c.mime_type) << c.url;
    EXPECT_EQ(decoded->body, c.body) << c.url;
  }
  // Refused: no comma, a base64 payload of a single character, and a character outside the base64
  // alphabet.
  for (const char* broken : {"data:text/plain", "data:;base64,A", "data:;base64,a*b="}) {
    EXPECT_FALSE(decode_data_url(broken)) << broken;
  }
}

}  // namespace
}  // namespace orvane::http
