// The network tools against HTTP servers on loopback made here, whose answers are written byte
// for byte, and TCP ping against a listening and a closed port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "core/command_error.h"
#include "core/http_status.h"
#include "core/runtime.h"
#include "net/curl_probe.h"
#include "net/net_text.h"
#include "net/tcp_ping.h"

namespace orvane::net {
namespace {

// Answers each request with the raw bytes its handler makes from the request line's target.
class RawServer {
 public:
  using Handler = std::function<std::string(const std::string& method, const std::string& target)>;

  // Binds to loopback with port zero (the value-initialised address leaves sin_port at 0), so the
  // kernel picks a free port. getsockname then reads that port back into port_. Each test
  // therefore gets its own server without clashing with another.
  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Sets stopping_ before shutting the listener so that serve() leaves once its blocked accept
  // fails. The join waits for the one reply in flight.
  ~RawServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, because serve() appends from its own thread while a test
  // reads.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // Serves one request per connection, one connection at a time. It reads only up to the blank
  // line that ends the head, so it never reads a request body. It records "METHOD target", sends
  // the handler's bytes, then closes.
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Stops at the first CRLF CRLF, or as soon as the peer closes or errors.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // The method is everything before the first space, and the target is what lies between the
      // first and second spaces of the request line.
      const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
      const std::string method = request.substr(0, sp1);
      const std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
      {
        std::lock_guard lock(mutex_);
        targets_.push_back(method + " " + target);
      }
      // MSG_NOSIGNAL matters on the next line: a client that hangs up before reading everything,
      // as with the 1 MiB body below, gives an error return instead of SIGPIPE.
      const std::string reply = handler_(method, target);
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

// Each header line in `headers` must carry its own CRLF. Content-Length is taken from the body,
// and Connection: close matches the server closing after every reply.
std::string reply(std::string_view status_line, std::string_view headers, std::string_view body) {
  return std::string(status_line) + "\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

TEST(NetText, CleanUpRules) {
  EXPECT_EQ(host_part("  https://example.com/a/b  "), "example.com");
  EXPECT_EQ(host_part("http://https://example.com"), "example.com");
  EXPECT_EQ(ping_host("https://example.com:8443/x"), "example.com");
  EXPECT_EQ(probe_url("example.com"), "https://example.com");
  EXPECT_EQ(probe_url("HTTP://example.com"), "HTTP://example.com");
  EXPECT_EQ(http_method("get"), "GET");
  EXPECT_EQ(http_method("Purge"), "PURGE");
  // http_method uppercases its input and refuses empty text or text with a space inside.
  EXPECT_EQ(http_method(""), std::nullopt);
  EXPECT_EQ(http_method("GE T"), std::nullopt);
  EXPECT_TRUE(is_address_or_host("8.8.8.8"));
  EXPECT_TRUE(is_address_or_host("2001:db8::1"));
  EXPECT_TRUE(is_address_or_host("example.com"));
  // Slashes, dots, a query and empty labels, as in "a..b", make text neither an address nor a
  // host.
  EXPECT_FALSE(is_address_or_host("8.8.8.8/../../admin?x="));
  EXPECT_FALSE(is_address_or_host("a..b"));
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(299), "");
}

TEST(NetHttp, ReportsTheFinalHeadWithGroupedHeadersAndNeverReadsTheBody) {
  RawServer server([](const std::string&, const std::string& target) {
    if (target == "/start") return reply("HTTP/1.1 302 Found", "Location: /end\r\n", "");
    return reply("HTTP/1.1 404 Nope",
                 "Set-Cookie: a=1\r\nX-Odd: \xC3\xA7ok\r\nset-cookie: b=2\r\nX-Tab: x\ty\r\n",
                 std::string(1 << 20, 'x'));
  });
  // The lowercase "get" goes out as GET. The 302 is followed to /end, and only the final head is
  // reported, while the 1 MiB body is left unread.
  const Json result = probe_http(server.origin() + "/start", "get");
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["status"], 404);
  EXPECT_EQ(result["statusText"], "Not Found");  // the standard phrase, not the server's
  EXPECT_EQ(result["finalUrl"], server.origin() + "/end");
  EXPECT_EQ(result["serverIp"], "127.0.0.1");
  const Json headers = result["headers"];
  std::vector<std::string> cookies;
  for (const Json& pair : headers) {
    if (pair[0] == "set-cookie") cookies.push_back(pair[1]);
    // A value holding a byte above 126 is reported empty. Repeated names such as the two
    // Set-Cookie lines stay separate pairs in their original order.
    if (pair[0] == "x-odd") EXPECT_EQ(pair[1], "");
    if (pair[0] == "x-tab") EXPECT_EQ(pair[1], "x\ty");
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"GET /start", "GET /end"}));
}

TEST(NetHttp, HeaderValuesAreReadWhole) {
  struct Case {
    const char* what;
    std::string lines;  // the head's header lines as sent
    std::vector<std::pair<std::string, std::string>> reported;  // x-… headers in order
  };
  // Continuation lines join the value with one space each. A continuation of only blanks adds
  // nothing, and folding attaches to the most recent header only.
  const Case cases[] = {
      {"plain", "X-A: one\r\n", {{"x-a", "one"}}},
      {"surrounding blanks", "X-A: \t one two \t\r\n", {{"x-a", "one two"}}},
      {"a tab inside", "X-Tab: x\ty\r\n", {{"x-tab", "x\ty"}}},
      {"control bytes", "X-Ctl: a\x01" "b\x7f" "c\x1b[0m\r\n",
       {{"x-ctl", "a\x01" "b\x7f" "c\x1b[0m"}}},
      {"a byte above 126", "X-Odd: \xC3\xA7ok\r\n", {{"x-odd", ""}}},
      {"folded over three lines",
       "X-Fold: first\r\n  second: part\r\n\tthird\r\nX-After: z\r\n",
       {{"x-fold", "first second: part third"}, {"x-after", "z"}}},
      {"a folded line of blanks only", "X-Fold: first\r\n \t \r\n  last\r\n",
       {{"x-fold", "first last"}}},
      {"folded into an empty value", "X-Empty:\r\n  later\r\n", {{"x-empty", "later"}}},
      {"the second of two values folded", "X-Two: a\r\nX-Two: b\r\n c\r\n",
       {{"x-two", "a"}, {"x-two", "b c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Captures c by reference; this is sound because the server is destroyed at the end of each
    // iteration, before c changes.
    RawServer server([&](const std::string&, const std::string&) {
      return reply("HTTP/1.1 200 OK", c.lines, "");
    });
    const Json result = probe_http(server.origin() + "/", "GET");
    std::vector<std::pair<std::string, std::string>> reported;
    for (const Json& pair : result["headers"]) {
      if (pair[0].get<std::string>().starts_with("x-"))
        reported.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(NetHttp, MethodsAndFailures) {
  RawServer server([](const std::string&, const std::string&) {
    return reply("HTTP/1.1 299 Whatever", "", "");
  });
  // 299 counts as ok because it lies in the 2xx range. Its reason text is empty since
  // http_reason_phrase knows no phrase for it.
  const Json result = probe_http(server.origin() + "/", "purge");
  EXPECT_EQ(result["status"], 299);
  EXPECT_EQ(result["statusText"], "");
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(server.targets().back(), "PURGE /");

  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees a CommandError.
  EXPECT_THROW(
      {
        try {
          probe_http(server.origin(), "");
        } catch (const CommandError& e) {
          EXPECT_STREQ(e.what(), "invalid HTTP method");
          throw;
        }
      },
      CommandError);
  // A closed port fails with the client's own text.
  EXPECT_THROW(probe_http("http://127.0.0.1:1/", "GET"), CommandError);
  // Only http and https are spoken.
  EXPECT_THROW(probe_http("file:///etc/passwd", "GET"), CommandError);
}

// The handler turns /rNNN into a redirect with status NNN to /end. /loop points at itself.
TEST(NetHttp, RedirectsChangeTheMethodAsBrowsersDo) {
  RawServer server([](const std::string&, const std::string& target) {
    if (target == "/loop") return reply("HTTP/1.1 302 Found", "Location: /loop\r\n", "");
    if (target.rfind("/r", 0) == 0) {
      return reply("HTTP/1.1 " + target.substr(2) + " Moved", "Location: /end\r\n", "moved");
    }
    return reply("HTTP/1.1 200 OK", "", "");
  });
  struct Case {
    const char* method;
    int status;
    const char* then;
  };
  // 303 turns every method except HEAD into GET. 301 and 302 turn only POST into GET, and 307 and
  // 308 keep the method.
  const Case cases[] = {
      {"POST", 303, "GET"},    {"DELETE", 303, "GET"}, {"HEAD", 303, "HEAD"},
      {"POST", 301, "GET"},    {"POST", 302, "GET"},   {"PUT", 302, "PUT"},
      {"DELETE", 301, "DELETE"}, {"POST", 307, "POST"}, {"PURGE", 308, "PURGE"},
  };
  for (const Case& c : cases) {
    const std::string start = "/r" + std::to_string(c.status);
    const size_t before = server.targets().size();
    const Json result = probe_http(server.origin() + start, c.method);
    EXPECT_EQ(result["status"], 200);
    EXPECT_EQ(result["finalUrl"], server.origin() + "/end");
    const std::vector<std::string> all = server.targets();
    // Keeps only the requests made during this case, by skipping the `before` entries recorded
    // earlier.
    const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(sent, (std::vector<std::string>{std::string(c.method) + " " + start,
                                              std::string(c.then) + " /end"}))
        << c.method << " " << c.status;
  }

  // /loop never ends, so the client stops and throws once its limit of 10 redirects is reached.
  try {
    probe_http(server.origin() + "/loop", "GET");
    ADD_FAILURE() << "a redirect loop must fail";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Maximum (10) redirects followed");
  }
}

TEST(NetDns, AsksEachTypeInOrderWithTheNameEscapedAndSkipsFailures) {
  RawServer server([](const std::string&, const std::string& target) {
    // The name's own "type=NS" reaches the server escaped as "type%3DNS", so only the real type
    // parameter can match here.
    if (target.find("type=A&") != std::string::npos || target.ends_with("type=A")) {
      return reply("HTTP/1.1 200 OK", "",
                   R"({"Answer":[{"data":"1.2.3.4"},{"data":5},{"type":1}]})");
    }
    if (target.ends_with("type=MX")) return reply("HTTP/1.1 500 Oops", "", "not json");
    if (target.ends_with("type=TXT")) {
      return reply("HTTP/1.1 404 Not Found", "", R"({"Answer":[{"data":"\"v=spf1\""}]})");
    }
    return reply("HTTP/1.1 200 OK", "", R"({"Status":3})");
  });
  // Trimming and dropping the scheme and path leaves "ex ample.com&type=NS". That name is
  // percent-escaped into the query, and six record types are asked in turn, from A to CNAME.
  const Json records = lookup_dns(server.origin(), " https://ex ample.com&type=NS/path ");
  // In the A answer, only the string data survives: {"data":5} and {"type":1} are skipped. MX
  // fails to parse, yet TXT is kept despite its 404 status, and a Status-only document adds
  // nothing.
  EXPECT_EQ(records, Json::parse(R"([{"type":"A","value":"1.2.3.4"},
                                     {"type":"TXT","value":"\"v=spf1\""}])"));
  const auto targets = server.targets();
  ASSERT_EQ(targets.size(), 6u);
  EXPECT_EQ(targets[0], "GET /dns-query?name=ex%20ample.com%26type%3DNS&type=A");
  EXPECT_EQ(targets[5], "GET /dns-query?name=ex%20ample.com%26type%3DNS&type=CNAME");

  // An unreachable resolver gives an empty list, not an error.
  EXPECT_EQ(lookup_dns("http://127.0.0.1:1", "example.com"), Json::array());
}

TEST(NetIpInfo, PathsAndAnswers) {
  RawServer server([](const std::string&, const std::string& target) {
    // A blank query asks /json/, while an address or host name asks /<query>/json/.
    if (target == "/json/") return reply("HTTP/1.1 200 OK", "", R"({"ip":"203.0.113.7"})");
    if (target == "/bad/json/") return reply("HTTP/1.1 200 OK", "", "<html>");
    return reply("HTTP/1.1 429 Too Many", "", R"({"error":true,"reason":"RateLimited"})");
  });
  EXPECT_EQ(lookup_ip_info(server.origin(), "   ")["ip"], "203.0.113.7");
  // An error document of the service is an answer, whatever the status.
  EXPECT_EQ(lookup_ip_info(server.origin(), "8.8.8.8")["reason"], "RateLimited");
  // "<html>" is not JSON, so the call throws. The request for it is still recorded, as the targets
  // check shows.
  EXPECT_THROW(lookup_ip_info(server.origin(), "bad"), CommandError);
  // Text that is no address or host name never reaches the service.
  EXPECT_THROW(lookup_ip_info(server.origin(), "1.1.1.1/../../admin"), CommandError);
  EXPECT_EQ(server.targets(),
            (std::vector<std::string>{"GET /json/", "GET /8.8.8.8/json/", "GET /bad/json/"}));
}

// A hostile or broken service cannot make the answer something the page's writer chokes on.
TEST(NetIpInfo, RefusesAnswersTooDeepOrTooLarge) {
  RawServer server([](const std::string&, const std::string& target) {
    if (target == "/1.1.1.1/json/") {
      return reply("HTTP/1.1 200 OK", "", std::string(400000, '[') + std::string(400000, ']'));
    }
    return reply("HTTP/1.1 200 OK", "", "[\"" + std::string(2 << 20, 'x') + "\"]");
  });
  const struct {
    const char* query;
    const char* reason;
  } cases[] = {{"1.1.1.1", "nested deeper than 128 levels"}, {"2.2.2.2", "answer larger than"}};
  for (const auto& c : cases) {
    try {
      lookup_ip_info(server.origin(), c.query);
      ADD_FAILURE() << c.query << " was answered";
    } catch (const CommandError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(TcpPing, StatisticsRoundAfterComputing) {
  // Count is 3 but only two times arrived. The mean of 1.234 and 2.0 is 1.617, which rounds to
  // 1.62, and each time is rounded to 1.23 or 2.0 alike.
  const Json result = ping_result("h", 443, 3, {1.234, 2.0});
  EXPECT_EQ(result["timesMs"], Json::parse("[1.23, 2.0]"));
  EXPECT_EQ(result["avgMs"], 1.62);
  EXPECT_EQ(result["minMs"], 1.23);
  EXPECT_EQ(result["maxMs"], 2.0);
  // With no times, received is 0 and the three statistics are null rather than zero.
  const Json none = ping_result("h", 1, 4, {});
  EXPECT_EQ(none["received"], 0);
  EXPECT_TRUE(none["avgMs"].is_null() && none["minMs"].is_null() && none["maxMs"].is_null());
}

// Takes the promise by reference. run_ping keeps it alive by blocking on its future until
// set_value has run.
Task<void> ping_into(Runtime& runtime, std::string host, uint16_t port, uint32_t count,
                     std::promise<Json>& out) {
  out.set_value(co_await tcp_ping(runtime.io(), std::move(host), port, count));
}

Json run_ping(Runtime& runtime, std::string host, uint16_t port, uint32_t count) {
  std::promise<Json> done;
  auto future = done.get_future();
  runtime.spawn(ping_into(runtime, std::move(host), port, count, done));
  return future.get();
}

TEST(TcpPing, ListeningAndClosedPortsAndAttemptLimits) {
  Runtime runtime;
  RawServer server([](const std::string&, const std::string&) { return std::string(); });
  const auto port = static_cast<uint16_t>(std::stoi(server.origin().substr(17)));

  const Json open = run_ping(runtime, " http://127.0.0.1:9/x ", port, 0);
  EXPECT_EQ(open["host"], "127.0.0.1");
  EXPECT_EQ(open["sent"], 1);
  EXPECT_EQ(open["received"], 1);

  EXPECT_TRUE(open["failure"].is_null());

  // Port 1 on loopback refuses the connection, and a count of 50 is capped at 10 attempts.
  const Json closed = run_ping(runtime, "127.0.0.1", 1, 50);
  EXPECT_EQ(closed["sent"], 10);
  EXPECT_EQ(closed["received"], 0);
  EXPECT_EQ(closed["timesMs"], Json::array());
  EXPECT_TRUE(closed["avgMs"].is_null());
}

// A refused connection and a name that cannot be resolved give different failure texts, each
// naming what was tried.
TEST(TcpPing, AnUnknownNameAndAClosedPortAreToldApart) {
  Runtime runtime;
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "sunucu bağlantıyı reddetti (127.0.0.1:1): bu portta dinleyen bir sunucu yok"},
      {"no-such-host.invalid", "sunucu adı çözümlenemedi: no-such-host.invalid"},
  };
  for (const auto& [host, failure] : cases) {
    const Json result = run_ping(runtime, host, 1, 1);
    EXPECT_EQ(result["received"], 0) << host;
    EXPECT_EQ(result["failure"], failure) << host;
  }
}

}  // namespace
}  // namespace orvane::net
