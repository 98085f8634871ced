/*
 * Decodes data: URLs without touching the network. The scheme and any fragment are cut off, and
 * the rest is split at the first comma into a media type and a percent-decoded body. When the
 * media type ends in a base64 marker, the body is decoded by the forgiving base64 reader. The
 * media type defaults to plain text when absent or when it starts with parameters.
 */
#include "platform/plugins/http/data_url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/text.h"

namespace orvane::http {
namespace {

// The white-space set used everywhere here; a vertical tab does not count.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Maps one base64 character to its 6-bit value, or -1 for anything outside the alphabet.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 as browsers read it in data URLs: white space ignored, up to two '=' of padding at the
// end when the length is a multiple of four, none needed otherwise.
std::optional<std::string> forgiving_base64(std::string_view input) {
  std::string text;
  // White space may appear anywhere in the data and is dropped first.
  std::ranges::copy_if(input, std::back_inserter(text), [](char c) { return !is_ascii_space(c); });
  if (text.size() % 4 == 0) {
    // Padding is stripped only at a length that is a multiple of four: "QQ==" becomes "QQ", while
    // "QQ=" keeps its "=", which then fails as an unknown character.
    for (int i = 0; i < 2 && !text.empty() && text.back() == '='; ++i) text.pop_back();
  }
  // A single leftover character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    // Each character adds 6 bits; four of them fill 24 bits, which make three bytes.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xFF));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // Three leftover characters hold 18 bits, making two bytes, and the low 2 bits are dropped. E.g.
  // "QUI" gives 66824, then 66824 >> 10 = 65 ('A') and (66824 >> 2) & 0xFF = 0x42 ('B').
  if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xFF));
    out.push_back(static_cast<char>((bits >> 2) & 0xFF));
  } else if (count == 2) {
    // Two leftover characters hold 12 bits, giving one byte. E.g. "QQ" gives 1040, and 1040 >> 4 =
    // 65 ('A').
    out.push_back(static_cast<char>((bits >> 4) & 0xFF));
  }
  return out;
}

bool ends_with_base64_marker(std::string_view media) {
  // ";base64", any case, white space allowed before "base64"
  const size_t semicolon = media.rfind(';');
  if (semicolon == std::string_view::npos) return false;
  const std::string_view word = trim(media.substr(semicolon + 1));
  // Each character is lowercased before the comparison, so "BASE64" and " Base64 " both match.
  return word.size() == 6 &&
         std::ranges::equal(word, std::string_view("base64"), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

std::optional<DataUrl> decode_data_url(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  // Too short to hold the five-character scheme: no result.
  if (url.size() < kScheme.size()) return std::nullopt;
  url.remove_prefix(kScheme.size());
  // A fragment is never part of the data.
  url = url.substr(0, url.find('#'));
  // The first comma ends the media type; later commas belong to the data.
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;

  std::string_view media = trim(url.substr(0, comma));
  // Percent-decoding comes first, so a percent-encoded base64 body is still read correctly.
  std::string body = percent_decode(url.substr(comma + 1));
  if (ends_with_base64_marker(media)) {
    // The ";base64" marker is removed from the reported type.
    media = trim(media.substr(0, media.rfind(';')));
    auto decoded = forgiving_base64(body);
    if (!decoded) return std::nullopt;
    body = std::move(*decoded);
  }
  std::string mime_type(media);
  if (mime_type.empty()) {
    mime_type = "text/plain;charset=US-ASCII";
  } else if (mime_type.front() == ';') {
    // Parameters without a type get plain text in front, e.g. ";charset=utf-8" becomes
    // "text/plain;charset=utf-8".
    mime_type.insert(0, "text/plain");
  }
  return DataUrl{std::move(mime_type), std::move(body)};
}

}  // namespace orvane::http
