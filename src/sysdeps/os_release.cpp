/*
 * Reads the os-release file and pulls ID and ID_LIKE out of its shell-style assignments. Parser
 * walks the text with a single cursor: assignments() loops over lines, while read_key and
 * read_value advance the same position. Every failure ends by skipping to the next newline, so one
 * bad line loses only itself. parse_os_release keeps just the two keys it needs and splits ID_LIKE
 * into words.
 */
#include "sysdeps/os_release.h"

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace orvane::sysdeps {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Walks the text once, shell-style, so quoted values may contain spaces, '#', escaped quotes and
// even line breaks.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::map<std::string, std::string, std::less<>> assignments() {
    std::map<std::string, std::string, std::less<>> result;
    while (!at_end()) {
      skip_blanks_and_newlines();
      if (at_end()) break;
      if (peek() == '#') {
        skip_rest_of_line();
        continue;
      }
      // The '=' must follow the key at once. "ID =x" is skipped, while "ID= x" assigns an empty
      // value because read_value stops at the first blank.
      std::string key = read_key();
      if (key.empty() || at_end() || peek() != '=') {
        skip_rest_of_line();
        continue;
      }
      ++pos_;  // '='
      std::optional<std::string> value = read_value();
      // A repeated key keeps its last value. A value with an unclosed quote leaves any earlier
      // value in place.
      if (value) result[key] = std::move(*value);
      skip_rest_of_line();  // anything after the value (e.g. a trailing comment) is ignored
    }
    return result;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_blanks_and_newlines() {
    while (!at_end() && (is_blank(peek()) || peek() == '\n')) ++pos_;
  }

  void skip_rest_of_line() {
    while (!at_end() && peek() != '\n') ++pos_;
  }

  std::string read_key() {
    size_t start = pos_;
    while (!at_end() && is_key_char(peek())) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // One shell word. nullopt when a quote is never closed: such a value cannot be trusted.
  std::optional<std::string> read_value() {
    std::string value;
    // Quoted and unquoted pieces join into one word, so a="b c"'d' yields "b cd".
    while (!at_end() && !is_blank(peek()) && peek() != '\n') {
      char c = text_[pos_++];
      if (c == '\'') {
        if (!read_single_quoted(value)) return std::nullopt;
      } else if (c == '"') {
        if (!read_double_quoted(value)) return std::nullopt;
      } else if (c == '\\') {
        // A backslash as the very last byte of the text is dropped.
        if (at_end()) break;
        char escaped = text_[pos_++];
        if (escaped != '\n') value += escaped;  // backslash-newline continues the line
      } else {
        value += c;
      }
    }
    return value;
  }

  bool read_single_quoted(std::string& value) {
    // Single quotes allow no escapes: the text up to the next quote, line breaks included, is
    // taken as it is. When no quote follows, pos_ stays where it was and the caller skips the rest
    // of the line.
    size_t end = text_.find('\'', pos_);
    if (end == std::string_view::npos) return false;
    value.append(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return true;
  }

  // Inside double quotes a backslash only escapes $ ` " \ and newline; before anything else it
  // stays a literal backslash.
  bool read_double_quoted(std::string& value) {
    while (!at_end()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\' && !at_end()) {
        char next = peek();
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          value += next;
          ++pos_;
          continue;
        }
        if (next == '\n') {
          ++pos_;
          continue;
        }
      }
      value += c;
    }
    // Reaching here means an unclosed double quote has consumed the rest of the text, so the
    // assignments loop ends.
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  // operator>> splits on any run of whitespace, so "ubuntu  debian" gives two words and an empty
  // value gives none.
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
  auto values = Parser(text).assignments();
  OsRelease release;
  if (auto id = values.find("ID"); id != values.end()) release.id = id->second;
  if (auto like = values.find("ID_LIKE"); like != values.end()) release.id_like = split_words(like->second);
  return release;
}

std::string read_os_release_file() {
  // The first file that opens wins, even when it is empty. When neither opens, the empty result
  // parses to an OsRelease with no fields set.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
  }
  return {};
}

}  // namespace orvane::sysdeps
