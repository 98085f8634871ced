#include "db/sql_text.h"

#include <algorithm>
#include <cctype>
#include <locale.h>

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/text.h"

namespace orvane::db {
namespace {

// Length of the Unicode white-space character that starts at `i`, or 0.
size_t space_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (left >= 3) {
    const unsigned cp = ((c & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    if ((c & 0xf0) == 0xe0 && (b(1) & 0xc0) == 0x80 && (b(2) & 0xc0) == 0x80 &&
        (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202f || cp == 0x205f || cp == 0x3000))
      return 3;
  }
  return 0;
}

// Length of the Unicode white-space character that ends at `end` (exclusive), or 0.
size_t space_before(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(s, end - len) == len) return len;
  return 0;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// The fraction digits in the client's form: "" when zero, else 3, 6 or 9 digits.
std::string fraction_text(std::string_view digits) {
  std::string nine(digits.substr(0, 9));
  nine.resize(9, '0');
  if (nine == "000000000") return "";
  if (nine.compare(3, 6, "000000") == 0) return "." + nine.substr(0, 3);
  if (nine.compare(6, 3, "000") == 0) return "." + nine.substr(0, 6);
  return "." + nine;
}

bool valid_date(int y, int m, int d) {
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

namespace {

// The place after the line comment that starts at `i`: its line break stays, as white space.
size_t line_comment_end(std::string_view sql, size_t i) {
  const size_t end = sql.find('\n', i);
  return end == std::string_view::npos ? sql.size() : end;
}

bool word_byte(char c, bool first) {
  const auto b = static_cast<unsigned char>(c);
  return std::isalpha(b) || c == '_' || b >= 0x80 || (!first && (std::isdigit(b) || c == '$'));
}

}  // namespace

size_t sql_block_comment_end(std::string_view sql, size_t i, bool nests) {
  size_t depth = 0;
  while (i + 1 < sql.size()) {
    if (sql[i] == '/' && sql[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (sql[i] == '*' && sql[i + 1] == '/') {
      i += 2;
      if (--depth == 0 || !nests) return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

size_t sql_quoted_end(std::string_view sql, size_t i, char quote, bool backslashes) {
  for (++i; i < sql.size(); ++i) {
    if (backslashes && sql[i] == '\\') {
      ++i;
    } else if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) ++i;
      else return i + 1;
    }
  }
  return sql.size();
}

size_t sql_dollar_quoted_end(std::string_view sql, size_t i) {
  size_t tag_end = i + 1;
  while (tag_end < sql.size() && sql[tag_end] != '$') {
    if (!word_byte(sql[tag_end], tag_end == i + 1) || sql[tag_end] == '$') return 0;
    ++tag_end;
  }
  if (tag_end >= sql.size()) return 0;
  const std::string_view tag = sql.substr(i, tag_end + 1 - i);
  const size_t close = sql.find(tag, tag_end + 1);
  return close == std::string_view::npos ? sql.size() : close + tag.size();
}

namespace {

enum class Piece { space, comment, semicolon, quoted, word, other };

// Calls `visit(piece, begin, end)` for each piece of the SQL text in order, read by the engine's
// rules: comments ("/* */", nesting on PostgreSQL; "--" to the end of the line, on MySQL/MariaDB
// only when a space or control character follows; "#" on MySQL/MariaDB), quoted strings and names
// (PostgreSQL's E'' and $tag$ strings, MySQL's backslash escapes) and words. An unclosed block
// comment, and MySQL's executable comments ("/*!", "/*M!"), are code, not comments.
template <class Visit>
void for_each_piece(std::string_view sql, bool mysql, Visit visit) {
  size_t i = 0;
  while (i < sql.size()) {
    const size_t start = i;
    const std::string_view rest = sql.substr(i);
    const char c = sql[i];
    Piece piece = Piece::other;
    if (const size_t space = space_at(sql, i); space > 0) {
      piece = Piece::space;
      i += space;
    } else if (c == ';') {
      piece = Piece::semicolon;
      ++i;
    } else if (rest.substr(0, 2) == "/*") {
      const size_t end = sql_block_comment_end(sql, i, !mysql);
      const bool executable = mysql && (rest.substr(0, 3) == "/*!" || rest.substr(0, 4) == "/*M!");
      piece = end == std::string_view::npos || executable ? Piece::other : Piece::comment;
      i = end == std::string_view::npos ? sql.size() : end;
    } else if ((rest.substr(0, 2) == "--" &&
                (!mysql || rest.size() == 2 || static_cast<unsigned char>(rest[2]) <= ' ')) ||
               (mysql && c == '#')) {
      piece = Piece::comment;
      i = line_comment_end(sql, i);
    } else if (c == '\'' || c == '"' || (mysql && c == '`')) {
      piece = Piece::quoted;
      // MySQL reads backslash escapes in strings; PostgreSQL's names and standard strings have none.
      i = sql_quoted_end(sql, i, c, mysql && c != '`');
    } else if (!mysql && c == '$' && sql_dollar_quoted_end(sql, i) > 0) {
      piece = Piece::quoted;
      i = sql_dollar_quoted_end(sql, i);
    } else if (word_byte(c, true)) {
      piece = Piece::word;
      do ++i;
      while (i < sql.size() && word_byte(sql[i], false) && space_at(sql, i) == 0);
      // PostgreSQL's E'…' string, whose backslashes escape.
      if (!mysql && i == start + 1 && (c == 'E' || c == 'e') && i < sql.size() && sql[i] == '\'') {
        piece = Piece::quoted;
        i = sql_quoted_end(sql, i, '\'', true);
      }
    } else {
      ++i;
    }
    visit(piece, start, i);
  }
}

}  // namespace

std::string clean_sql(std::string_view sql, bool mysql) {
  size_t end = 0;
  for_each_piece(sql, mysql, [&](Piece piece, size_t, size_t piece_end) {
    if (piece != Piece::space && piece != Piece::comment && piece != Piece::semicolon) end = piece_end;
  });
  return std::string(trim_unicode(sql.substr(0, end)));
}

std::string_view after_leading_comments(std::string_view sql, bool mysql) {
  size_t start = sql.size();
  for_each_piece(sql, mysql, [&](Piece piece, size_t begin, size_t) {
    if (start == sql.size() && piece != Piece::space && piece != Piece::comment) start = begin;
  });
  return sql.substr(start);
}

bool pg_wraps_as_subquery(std::string_view statement) {
  std::string_view rest = after_leading_comments(statement, false);
  while (!rest.empty() && rest[0] == '(') rest = after_leading_comments(rest.substr(1), false);
  size_t word = 0;
  while (word < rest.size() && std::isalpha(static_cast<unsigned char>(rest[word]))) ++word;
  const std::string_view first = rest.substr(0, word);
  if (equals_ignoring_ascii_case(first, "select") || equals_ignoring_ascii_case(first, "values") ||
      equals_ignoring_ascii_case(first, "table"))
    return true;
  if (!equals_ignoring_ascii_case(first, "with")) return false;
  // A WITH may hold a statement that changes data, which only stands at the top level.
  bool changes_data = false;
  for_each_piece(statement, false, [&](Piece piece, size_t begin, size_t end) {
    if (piece != Piece::word) return;
    const std::string_view text = statement.substr(begin, end - begin);
    for (std::string_view verb : {"insert", "update", "delete", "merge"})
      changes_data = changes_data || equals_ignoring_ascii_case(text, verb);
  });
  return !changes_data;
}

std::string pg_json_timestamp(std::string_view text) {
  const auto digits = [&](size_t at, size_t count) {
    if (at + count > text.size()) return false;
    for (size_t k = at; k < at + count; ++k)
      if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    return true;
  };
  size_t year = 0;
  while (year < text.size() && std::isdigit(static_cast<unsigned char>(text[year]))) ++year;
  // YYYY-MM-DD HH:MM:SS
  if (year < 4 || !digits(year + 1, 2) || !digits(year + 4, 2) || !digits(year + 7, 2) ||
      !digits(year + 10, 2) || !digits(year + 13, 2) || text[year] != '-' || text[year + 3] != '-' ||
      text[year + 6] != ' ' || text[year + 9] != ':' || text[year + 12] != ':')
    return std::string(text);
  std::string out(text);
  out[year + 6] = 'T';
  size_t at = year + 15;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  }
  // The zone: "+05" becomes "+05:00"; minutes and seconds that are there stay.
  if (at < text.size() && (text[at] == '+' || text[at] == '-') && digits(at + 1, 2) &&
      (at + 3 == text.size() || text[at + 3] == ' '))
    out.insert(at + 3, ":00");
  return out;
}

std::string ident(bool mysql, std::string_view name) {
  const char quote = mysql ? '`' : '"';
  std::string out(1, quote);
  for (char c : name) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

std::string pg_json_rows_statement(std::string_view statement) {
  // _q.* always names the whole row, even when the statement has a column called _q.
  return "SELECT to_json(_q.*)::text AS _row FROM (" + std::string(statement) + "\n) _q";
}

std::string pg_json_rows_statement(std::string_view statement,
                                   const std::vector<ResultColumn>& columns) {
  // The columns are renamed by position (_c1, _c2, …), which works whatever their names are, and
  // given their names back one level up; to_json then writes them under those names.
  std::string aliases, selected;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string alias = "_c" + std::to_string(i + 1);
    if (i > 0) {
      aliases += ", ";
      selected += ", ";
    }
    aliases += alias;
    selected += "_q." + alias + (columns[i].as_text ? "::text" : "") + " AS " +
                ident(false, columns[i].name);
  }
  return "SELECT to_json(_r.*)::text AS _row FROM (SELECT " + selected + " FROM (" +
         std::string(statement) + "\n) _q(" + aliases + ")) _r";
}

namespace {

// A decimal number as its significant digits (no leading or trailing zeros) and the power of ten
// of the place before the first of them; zero has no digits.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

std::optional<Decimal> read_decimal(std::string_view text) {
  Decimal d;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  long point = -1;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
    if (text[i] == '.') point = static_cast<long>(d.digits.size());
    else d.digits += text[i];
  }
  if (point < 0) point = static_cast<long>(d.digits.size());
  // The written exponent is clamped far beyond any double's (whose exponents stay within a few
  // hundred) and beyond any digit count, so adding the point's place to it cannot overflow.
  constexpr long kExponentLimit = 1L << 48;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const bool negative = i < text.size() && text[i] == '-';
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), exponent);
    if (error == std::errc::result_out_of_range) exponent = negative ? -kExponentLimit : kExponentLimit;
    else if (error != std::errc()) return std::nullopt;
    exponent = std::clamp(exponent, -kExponentLimit, kExponentLimit);
    i = static_cast<size_t>(end - text.data());
  }
  if (i != text.size()) return std::nullopt;
  const size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) return Decimal{};
  d.digits.erase(0, lead);
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  d.exponent = point - static_cast<long>(lead) + exponent;
  return d;
}

}  // namespace

bool double_is_exact(std::string_view token, double value) {
  if (!std::isfinite(value)) return false;
  // Most numbers are short decimals: up to 15 digits without an exponent always survive.
  size_t digits = 0;
  bool plain = true;
  for (char c : token) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c != '.' && c != '-') plain = false;
  }
  if (plain && digits <= 15) return true;
  const std::optional<Decimal> written = read_decimal(token);
  if (!written) return false;
  // Up to 15 significant digits always survive a double, away from the ends of its range.
  if (written->digits.size() <= 15 && written->exponent > -290 && written->exponent < 290 &&
      (value != 0 || written->digits.empty()))
    return true;
  char shortest[32];
  const auto [end, error] = std::to_chars(shortest, shortest + sizeof shortest, value);
  if (error != std::errc()) return false;
  return read_decimal(std::string_view(shortest, static_cast<size_t>(end - shortest))) == written;
}

namespace {

// What a byte inside a JSON string asks of the reader.
enum StringByte : uint8_t {
  kPlain,      // itself
  kEnd,        // the closing quote
  kEscape,     // a backslash escape starts
  kForbidden,  // a control character, or a byte that cannot start UTF-8 well-formed
  kLead2,      // the first of 2 bytes (C2..DF)
  kLead3,      // the first of 3 (E0..EF)
  kLead4,      // the first of 4 (F0..F4)
};

constexpr std::array<uint8_t, 256> kStringBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = kForbidden;
  table['"'] = kEnd;
  table['\\'] = kEscape;
  for (int b = 0x80; b < 0xc2; ++b) table[b] = kForbidden;
  for (int b = 0xc2; b < 0xe0; ++b) table[b] = kLead2;
  for (int b = 0xe0; b < 0xf0; ++b) table[b] = kLead3;
  for (int b = 0xf0; b < 0xf5; ++b) table[b] = kLead4;
  for (int b = 0xf5; b < 0x100; ++b) table[b] = kForbidden;
  return table;
}();

constexpr size_t kFailed = std::string_view::npos;

bool in(std::string_view s, size_t i, unsigned low, unsigned high) {
  if (i >= s.size()) return false;
  const auto b = static_cast<unsigned char>(s[i]);
  return b >= low && b <= high;
}

// The value of the 4 hex digits at `i`, or -1.
int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int value = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

// Reads the string whose opening quote stands before `i`: the place after its closing quote.
size_t skip_string(std::string_view s, size_t i) {
  const size_t n = s.size();
  while (i < n) {
    switch (kStringBytes[static_cast<unsigned char>(s[i])]) {
      case kPlain:
        ++i;
        break;
      case kEnd:
        return i + 1;
      case kForbidden:
        return kFailed;
      case kLead2:
        if (!in(s, i + 1, 0x80, 0xbf)) return kFailed;
        i += 2;
        break;
      case kLead3: {
        const auto lead = static_cast<unsigned char>(s[i]);
        const unsigned low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
        if (!in(s, i + 1, low, high) || !in(s, i + 2, 0x80, 0xbf)) return kFailed;
        i += 3;
        break;
      }
      case kLead4: {
        const auto lead = static_cast<unsigned char>(s[i]);
        const unsigned low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
        if (!in(s, i + 1, low, high) || !in(s, i + 2, 0x80, 0xbf) || !in(s, i + 3, 0x80, 0xbf))
          return kFailed;
        i += 4;
        break;
      }
      case kEscape: {
        if (i + 1 >= n) return kFailed;
        const char c = s[i + 1];
        if (c != 'u') {
          if (c != '"' && c != '\\' && c != '/' && c != 'b' && c != 'f' && c != 'n' && c != 'r' &&
              c != 't')
            return kFailed;
          i += 2;
          break;
        }
        const int unit = hex4(s, i + 2);
        if (unit < 0 || (unit >= 0xdc00 && unit <= 0xdfff)) return kFailed;
        i += 6;
        if (unit >= 0xd800 && unit <= 0xdbff) {
          // A high surrogate stands only before a low one.
          if (i + 1 >= n || s[i] != '\\' || s[i + 1] != 'u') return kFailed;
          const int low = hex4(s, i + 2);
          if (low < 0xdc00 || low > 0xdfff) return kFailed;
          i += 6;
        }
        break;
      }
    }
  }
  return kFailed;
}

// Whether the number keeps its value as the JSON reader takes it: a 64-bit integer when it is
// written as one and fits, else a double.
bool number_keeps_value(std::string_view token, bool integer) {
  if (integer) {
    const bool negative = token[0] == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit))
      return true;
  } else if (token.find_first_of("eE") == std::string_view::npos &&
             token.size() - (token[0] == '-' ? 2 : 1) <= 15) {
    return true;  // up to 15 digits with a point always survive (see double_is_exact)
  }
  // Read as the JSON reader reads it: strtod in the C locale, whatever the program's locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char small[64];
  std::string large;
  const char* text = small;
  if (token.size() < sizeof small) {
    token.copy(small, token.size());
    small[token.size()] = '\0';
  } else {
    large.assign(token);
    text = large.c_str();
  }
  const double value = strtod_l(text, nullptr, c_locale);
  return std::isfinite(value) && double_is_exact(token, value);
}

// Reads the number that starts at `i` (as JSON writes numbers): the place after it, or kFailed
// when it is not one or does not keep its value.
size_t skip_number(std::string_view s, size_t i) {
  const size_t start = i, n = s.size();
  const auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (s[i] == '-') ++i;
  if (!digit(i)) return kFailed;
  if (s[i] == '0') ++i;
  else
    while (digit(i)) ++i;
  bool integer = true;
  if (i < n && s[i] == '.') {
    integer = false;
    if (!digit(++i)) return kFailed;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    integer = false;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return kFailed;
    while (digit(i)) ++i;
  }
  return number_keeps_value(s.substr(start, i - start), integer) ? i : kFailed;
}

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  return i;
}

}  // namespace

bool json_goes_as_written(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  // The reader passes over a byte order mark at the start.
  if (n > 0 && static_cast<unsigned char>(s[0]) == 0xef) {
    if (!in(s, 1, 0xbb, 0xbb) || !in(s, 2, 0xbf, 0xbf)) return false;
    i = 3;
  }
  // Whether each open level (1 = outermost) is an object; level 0 is the top.
  std::bitset<kMaxJsonDepth + 1> object;
  size_t depth = 0;
  // Reads a key and its colon; the place of the value after them.
  const auto key = [&](size_t at) {
    if (at >= n || s[at] != '"') return kFailed;
    at = skip_string(s, at + 1);
    if (at == kFailed) return kFailed;
    at = skip_space(s, at);
    if (at >= n || s[at] != ':') return kFailed;
    return at + 1;
  };
  for (;;) {
    // A value starts here.
    i = skip_space(s, i);
    if (i >= n) return false;
    bool closed = false;
    switch (s[i]) {
      case '{':
      case '[':
        if (++depth > kMaxJsonDepth) return false;
        object[depth] = s[i] == '{';
        i = skip_space(s, i + 1);
        if (i < n && s[i] == (object[depth] ? '}' : ']')) {
          ++i;
          --depth;
          closed = true;
        } else if (object[depth] && (i = key(i)) == kFailed) {
          return false;
        }
        break;
      case '"':
        i = skip_string(s, i + 1);
        closed = true;
        break;
      case 't':
        i = s.substr(i, 4) == "true" ? i + 4 : kFailed;
        closed = true;
        break;
      case 'f':
        i = s.substr(i, 5) == "false" ? i + 5 : kFailed;
        closed = true;
        break;
      case 'n':
        i = s.substr(i, 4) == "null" ? i + 4 : kFailed;
        closed = true;
        break;
      default:
        if (s[i] != '-' && (s[i] < '0' || s[i] > '9')) return false;
        i = skip_number(s, i);
        closed = true;
        break;
    }
    if (i == kFailed) return false;
    // After a whole value: the levels it ends, up to the next value.
    while (closed) {
      i = skip_space(s, i);
      // The reader takes a NUL byte where a token would start for the end of the text.
      if (depth == 0) return i == n || s[i] == '\0';
      if (i >= n) return false;
      if (s[i] == ',') {
        i = object[depth] ? key(skip_space(s, i + 1)) : i + 1;
        if (i == kFailed) return false;
        closed = false;
      } else if (s[i] == (object[depth] ? '}' : ']')) {
        ++i;
        --depth;
      } else {
        return false;
      }
    }
  }
}

namespace {

// The place after the JSON value that starts at `i`, found by its delimiters only.
size_t value_end(std::string_view s, size_t i) {
  if (i >= s.size()) return kFailed;
  if (s[i] == '"') return skip_string(s, i + 1);
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = skip_string(s, i + 1);
        if (i == kFailed) return kFailed;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return kFailed;
  }
  const size_t start = i;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' &&
         s[i] != '\n' && s[i] != '\r' && s[i] != '\t')
    ++i;
  return i > start ? i : kFailed;
}

}  // namespace

std::optional<std::vector<JsonMember>> object_members(std::string_view s) {
  std::vector<JsonMember> members;
  size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skip_space(s, i + 1);
  if (i < s.size() && s[i] == '}') return skip_space(s, i + 1) == s.size() ? std::optional(members) : std::nullopt;
  for (;;) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    const size_t key_end = skip_string(s, i + 1);
    if (key_end == kFailed) return std::nullopt;
    const std::string_view key = s.substr(i, key_end - i);
    i = skip_space(s, key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skip_space(s, i + 1);
    const size_t end = value_end(s, i);
    if (end == kFailed) return std::nullopt;
    members.push_back({key, s.substr(i, end - i)});
    i = skip_space(s, end);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '}') return skip_space(s, i + 1) == s.size() ? std::optional(members) : std::nullopt;
    if (s[i] != ',') return std::nullopt;
    i = skip_space(s, i + 1);
  }
}

std::string replace_huge_numbers(std::string_view json,
                                 const std::function<std::string(std::string_view)>& replace) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (in_string) {
      out += c;
      ++i;
      if (c == '\\' && i < json.size()) out += json[i++];
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c != '-' && (c < '0' || c > '9')) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < json.size() && (std::isdigit(static_cast<unsigned char>(json[end])) ||
                                 json[end] == '.' || json[end] == 'e' || json[end] == 'E' ||
                                 json[end] == '+' || json[end] == '-'))
      ++end;
    const std::string_view token = json.substr(i, end - i);
    double value = 0;
    const auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Out of range both ways; only the large side fails a reader (tiny numbers read as 0).
    const std::optional<Decimal> written =
        error == std::errc::result_out_of_range ? read_decimal(token) : std::nullopt;
    if (written && !written->digits.empty() && written->exponent > 0) out += replace(token);
    else out += token;
    i = end;
  }
  return out;
}

std::optional<std::string> parameter_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string hex_text(std::string_view bytes) {
  return "\\x" + to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::vector<uint8_t>> hex_bytes(std::string_view text) {
  if (text.size() < 2 || text.substr(0, 2) != "\\x" || text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2 - 1);
  for (size_t i = 2; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::optional<uint64_t> bit_value(std::string_view text) {
  text = trim_unicode(text);
  if (text == "true" || text == "TRUE") return 1;
  if (text == "false" || text == "FALSE") return 0;
  int base = 10;
  if (text.size() >= 3 && (text[0] == 'b' || text[0] == 'B') && text[1] == '\'' && text.back() == '\'') {
    text = text.substr(2, text.size() - 3);
    base = 2;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string decimal_text(std::string_view server_text) {
  std::string_view s = server_text;
  std::string sign;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.remove_prefix(1);
  }
  const size_t point = s.find('.');
  if (point == std::string_view::npos || s.substr(0, point) != "0") return std::string(server_text);
  const std::string_view decimals = s.substr(point + 1);
  const size_t first = decimals.find_first_not_of('0');
  if (first == std::string_view::npos || first <= 5) return std::string(server_text);
  const std::string_view digits = decimals.substr(first);
  std::string out = sign;
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  return out + "E-" + std::to_string(first + 1);
}

std::optional<std::string> date_text(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!all_digits(s.substr(0, 4)) || !all_digits(s.substr(5, 2)) || !all_digits(s.substr(8, 2)))
    return std::nullopt;
  if (!valid_date(number(s.substr(0, 4)), number(s.substr(5, 2)), number(s.substr(8, 2))))
    return std::nullopt;
  return std::string(s);
}

std::optional<std::string> time_text(std::string_view s) {
  // [-]H+:MM:SS[.ffffff]; hours beyond a day and negative times are kept as the server wrote them.
  const size_t point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const size_t colon = whole.find(':');
  if (colon == std::string_view::npos || whole.size() != colon + 6 || whole[colon + 3] != ':')
    return std::nullopt;
  std::string_view hours = whole.substr(0, colon);
  if (!hours.empty() && hours[0] == '-') hours.remove_prefix(1);
  if (!all_digits(hours) || !all_digits(whole.substr(colon + 1, 2)) ||
      !all_digits(whole.substr(colon + 4, 2)))
    return std::nullopt;
  std::string out(whole);
  if (point != std::string_view::npos) {
    const std::string_view digits = s.substr(point + 1);
    if (!all_digits(digits)) return std::nullopt;
    out += fraction_text(digits);
  }
  return out;
}

std::optional<std::string> datetime_text(std::string_view s) {
  if (s.size() < 19 || s[10] != ' ') return std::nullopt;
  const auto date = date_text(s.substr(0, 10));
  const auto time = time_text(s.substr(11));
  if (!date || !time || time->size() < 8 || (*time)[0] == '-' || time->find(':') != 2)
    return std::nullopt;
  if (number(time->substr(0, 2)) > 23) return std::nullopt;
  return *date + " " + *time;
}

}  // namespace orvane::db
