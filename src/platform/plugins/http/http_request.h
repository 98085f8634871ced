#pragma once
// What the page asked to send, as one hop of it goes on the wire.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::http {

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // as the page named them; values are bytes
  std::optional<std::string> body;
  std::optional<uint64_t> connect_timeout_ms;
  // 0: a redirect answer is handed to the page as it is. Otherwise redirects are followed up to
  // this many times, and one more is an error.
  unsigned max_redirections = 20;
  // Seconds in which not a single byte arrives before the transfer is given up (0: wait for
  // ever). A paused transfer (the page has not read the buffered body yet) is not timed.
  long stall_timeout_s = 0;
};

}  // namespace orvane::http
