/*
 * Parses libcurl's header lines into a ResponseHead and converts header bytes to and from JSON
 * text. HeadReader::feed takes one line per call: a status line starts a fresh head, field lines
 * add to it, and the blank line sets done only for a final status, so an interim 1xx head is
 * overwritten by the next status line. bytes_to_text and text_to_bytes map each byte to one code
 * point U+0000..U+00FF in UTF-8 and back.
 */
#include "platform/plugins/http/response_head.h"
#include "core/http_status.h"
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>

namespace orvane::http {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Returns the first field with that name, ignoring ASCII case; later repeats are not seen.
    if (equals_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

bool HeadReader::feed(std::string_view line) {
  const std::string_view content = trim(line);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found", "HTTP/2 200"
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view rest = line.substr(space + 1);
    long status = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    // The status must be exactly three digits. Example: "HTTP/1.1 404 Not Found" gives rest "404
    // Not Found", status 404 and text "Not Found"; in "HTTP/2 200\r\n" parsing stops at the CR
    // after three digits.
    if (error != std::errc() || end - rest.data() != 3) return false;
    head_ = ResponseHead{};
    head_.status = status;
    head_.status_text = std::string(trim(rest.substr(3)));
    // HTTP/2 answers carry no reason phrase; the page gets the usual one instead.
    if (head_.status_text.empty()) head_.status_text = http_reason_phrase(status);
    done_ = false;
    return true;
  }
  // Any other line before the first status line is rejected.
  if (head_.status == 0) return false;
  if (content.empty()) {
    // 101 switches protocols and is final; other 1xx answers are followed by the real one.
    done_ = head_.status >= 200 || head_.status == 101;
    return true;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!head_.headers.empty()) head_.headers.back().second += " " + std::string(content);
    return true;
  }
  const size_t colon = content.find(':');
  // A field without a colon, or with an empty name, makes the whole head invalid.
  if (colon == std::string_view::npos || colon == 0) return false;
  head_.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                             std::string(trim(content.substr(colon + 1))));
  return true;
}


std::string bytes_to_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
      // Example: byte 0xE9 becomes 0xC3 0xA9, the UTF-8 of U+00E9.
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

std::optional<std::string> text_to_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      bytes.push_back(text[i]);
      continue;
    }
    // Only U+0080..U+00FF fit a byte: lead 0xC2 or 0xC3 followed by one continuation byte.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= text.size()) return std::nullopt;
    const auto next = static_cast<uint8_t>(text[++i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Example: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
    bytes.push_back(static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F)));
  }
  return bytes;
}

Json head_to_json(const ResponseHead& head, uint64_t rid) {
  Json headers = Json::array();
  for (const auto& [name, value] : head.headers) {
    // Names and values are converted so that non-ASCII bytes survive as JSON text.
    headers.push_back(Json::array({bytes_to_text(name), bytes_to_text(value)}));
  }
  return Json{{"status", head.status},
              {"statusText", bytes_to_text(head.status_text)},
              {"url", head.url},
              {"headers", std::move(headers)},
              {"rid", rid}};
}

}  // namespace orvane::http
