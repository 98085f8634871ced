/*
 * Validates text the relay copies into HTTP headers and escapes names for Content-Disposition.
 * take_token and take_quoted consume from the front of a string_view and report success.
 * is_media_type chains them into a small parser. The checks do not allocate; only
 * disposition_quote builds a string.
 */
#include "upload/http_syntax.h"

#include <algorithm>

namespace orvane {
namespace {

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 lowercases ASCII letters, and no other byte lands in 'a'..'z' this way: '@'
  // becomes '`', '[' becomes '{', and bytes from 0x80 up stay above 0x7f.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void skip_spaces(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Consumes a token from the front of `text`; false when there is none.
bool take_token(std::string_view& text) {
  const auto end = std::find_if_not(text.begin(), text.end(),
                                    [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
  const size_t length = static_cast<size_t>(end - text.begin());
  text.remove_prefix(length);
  return length > 0;
}

// Consumes a quoted string ("..." with backslash escapes) from the front of `text`.
bool take_quoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash as the last byte leaves the string unclosed.
      if (++i == text.size()) return false;
      const unsigned char escaped = static_cast<unsigned char>(text[i]);
      if ((escaped < 0x20 && escaped != '\t') || escaped == 0x7f) return false;
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return false;
    }
  }
  // On failure `text` is left untouched.
  return false;
}

}  // namespace

bool is_http_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

bool is_media_type(std::string_view text) {
  // Tracing "text/plain; charset=utf-8": token text, '/', token plain, then one parameter. Spaces
  // may surround ';' but not '/' or '=', and a trailing ';' fails.
  if (!take_token(text) || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (!take_token(text)) return false;
  for (;;) {
    skip_spaces(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_spaces(text);
    if (!take_token(text) || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    // A quoted value starts with '"', which is not a token character, so take_token consumes
    // nothing and take_quoted is tried next.
    if (!take_token(text) && !take_quoted(text)) return false;
  }
}

std::string disposition_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Every other byte, non-ASCII UTF-8 included, is copied unchanged.
  for (char c : text) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace orvane
