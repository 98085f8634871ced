#pragma once
// The status line and header fields of an HTTP answer, read line by line as libcurl hands them
// over, and their form for the page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/plugins/http/http_request.h"

namespace orvane::http {

struct ResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;  // the address that answered, after every redirect
  std::vector<Header> headers;

  std::optional<std::string> header(std::string_view name) const;  // first match, any case
};

// Collects the lines of one answer. Interim 1xx answers are discarded when the next status line
// starts; `done` turns true at the blank line that ends a final answer.
class HeadReader {
 public:
  // Feeds one line including its line break. False when the line is not HTTP.
  bool feed(std::string_view line);
  bool done() const { return done_; }
  ResponseHead take() { return std::move(head_); }

 private:
  ResponseHead head_;
  bool done_ = false;
};

// Header values are bytes; the page sees each byte as one character (U+0000..U+00FF), as browsers
// do, so these convert between those bytes and the UTF-8 text in JSON. text_to_bytes is empty when
// a character lies above U+00FF or the text is not UTF-8.
std::string bytes_to_text(std::string_view bytes);
std::optional<std::string> text_to_bytes(std::string_view text);

// {status, statusText, url, headers: [[name, value]...], rid} for the page.
Json head_to_json(const ResponseHead& head, uint64_t rid);

}  // namespace orvane::http
