#include "platform/plugins/http/response_head.h"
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
    if (error != std::errc() || end - rest.data() != 3) return false;
    head_ = ResponseHead{};
    head_.status = status;
    head_.status_text = std::string(trim(rest.substr(3)));
    if (head_.status_text.empty()) head_.status_text = reason_phrase(status);
    done_ = false;
    return true;
  }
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
  if (colon == std::string_view::npos || colon == 0) return false;
  head_.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                             std::string(trim(content.substr(colon + 1))));
  return true;
}

std::string_view reason_phrase(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return "";
}

std::string bytes_to_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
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
    bytes.push_back(static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F)));
  }
  return bytes;
}

Json head_to_json(const ResponseHead& head, uint64_t rid) {
  Json headers = Json::array();
  for (const auto& [name, value] : head.headers) {
    headers.push_back(Json::array({bytes_to_text(name), bytes_to_text(value)}));
  }
  return Json{{"status", head.status},
              {"statusText", bytes_to_text(head.status_text)},
              {"url", head.url},
              {"headers", std::move(headers)},
              {"rid", rid}};
}

}  // namespace orvane::http
