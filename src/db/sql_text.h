#pragma once
// Pure text work of the database client: cleaning and classifying what the user typed, quoting
// names for each engine, and the text forms of MySQL cells.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace orvane::db {

// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

// The statement as it is sent: without the white space, semicolons and comments that follow its
// last word (read by the engine's rules, as after_leading_comments reads them), and trimmed.
std::string clean_sql(std::string_view sql, bool mysql);

// The statement that follows the comments (and white space) it starts with, read by the engine's
// rules: "/* */" (nesting on PostgreSQL), "--" to the end of the line (on MySQL/MariaDB only when a
// space or control character follows the dashes), and on MySQL/MariaDB "#" to the end of the line.
std::string_view after_leading_comments(std::string_view sql, bool mysql);

// The lexing steps that clean_sql and the script reader share, each given the place of the
// opening character. The place after the block comment whose "/*" stands at `at` (PostgreSQL's
// nest), or npos when it is never closed.
size_t sql_block_comment_end(std::string_view sql, size_t at, bool nests);
// The place after the quoted text whose opening `quote` stands at `at` (the end of the text when it
// is never closed). The quote doubled stands for itself; with `backslashes` a backslash escapes the
// byte after it.
size_t sql_quoted_end(std::string_view sql, size_t at, char quote, bool backslashes);
// The place after PostgreSQL's dollar-quoted text ($$…$$, $tag$…$tag$) that starts at `at`, the end
// of the text when it is never closed, or 0 when no dollar quote starts there.
size_t sql_dollar_quoted_end(std::string_view sql, size_t at);

// True when PostgreSQL takes the statement as a subquery (pg_json_rows_statement): a query that
// starts, after comments and opening parentheses, with SELECT, VALUES or TABLE, or with WITH when
// none of its parts changes data. A statement that may not be one gives false.
bool pg_wraps_as_subquery(std::string_view statement);

// A PostgreSQL timestamp's text (DateStyle ISO, "2024-01-31 12:00:00.5+01") as to_json writes it:
// a "T" between date and time, and the zone's minutes always written ("+01:00"). Other texts
// (infinity, other date styles) come back unchanged.
std::string pg_json_timestamp(std::string_view text);

// Quotes an identifier: backticks for MySQL, double quotes for PostgreSQL, the quote character
// doubled inside.
std::string ident(bool mysql, std::string_view name);

// The statement that makes PostgreSQL turn each row of `statement` into one JSON text. The
// statement ends on its own line, so a trailing -- comment cannot swallow the closing parenthesis.
std::string pg_json_rows_statement(std::string_view statement);

// The same for a statement whose columns (in order, names as the server describes them) are known:
// the columns marked `as_text` are sent as the server's own text for the type instead of as JSON.
struct ResultColumn {
  std::string name;
  bool as_text = false;
};
std::string pg_json_rows_statement(std::string_view statement,
                                   const std::vector<ResultColumn>& columns);

// True when `value`, read from the JSON number `token`, stands for the same decimal value, so the
// number can travel as a double without changing (1.10 read as 1.1 does; 0.1000000000000000000001
// read as 0.1 does not).
bool double_is_exact(std::string_view token, double value);

// True when the JSON text can go to the page exactly as it is written: it reads as one JSON value
// by the JSON reader's rules (the RFC 8259 grammar; strings of valid UTF-8 without raw control
// characters and with surrogate escapes in pairs; only white space after the value), its arrays and
// objects nest at most kMaxJsonDepth deep, and each of its numbers keeps its value as the reader
// takes it (a 64-bit integer, or a double for which double_is_exact holds). Builds nothing.
bool json_goes_as_written(std::string_view json);

// One member of a JSON object as written: its key (the quoted JSON text) and its value's text.
struct JsonMember {
  std::string_view key;
  std::string_view value;
};
// The members of a JSON object text in order, or nothing when the text is not an object whose
// members can be told apart. Keys are read as JSON strings; values are only delimited here (a
// string by its quotes, an array or object by its brackets, anything else by the next separator).
std::optional<std::vector<JsonMember>> object_members(std::string_view object);

// The JSON text with each number beyond the range of a double (which a JSON reader that reads
// numbers as doubles refuses) replaced by what `replace` answers for its token.
std::string replace_huge_numbers(std::string_view json,
                                 const std::function<std::string(std::string_view)>& replace);

// A JSON value as the text of a bound parameter: strings as they are, numbers and booleans as the
// JSON writer prints them, arrays and objects as compact JSON. Null has no text.
std::optional<std::string> parameter_text(const Json& value);

// Bytes in the form the page shows and sends back: "\x" and two lower-case hex digits per byte
// (PostgreSQL's own form for bytea).
std::string hex_text(std::string_view bytes);
// The bytes of a text in that form, or nothing when it is not one.
std::optional<std::vector<uint8_t>> hex_bytes(std::string_view text);

// The number a MySQL BIT column is given as the page shows it: "true" or "false" (BIT(1)), a
// decimal integer, or a bit literal b'101'. Nothing for any other text or a number beyond 64 bits.
std::optional<uint64_t> bit_value(std::string_view text);

// MySQL DECIMAL text (as the server sends it, with the column's scale) in the client's form:
// unchanged, or in exponent form when more than 5 zeros stand between the point and the first
// significant digit ("0.0000001000" gives "1.000E-7").
std::string decimal_text(std::string_view server_text);

// MySQL DATETIME/TIMESTAMP ("2024-01-31 12:00:00.500000"), DATE and TIME texts in the client's
// form: the fraction shortened to 3 digits when it is whole milliseconds, 6 when whole
// microseconds, dropped when zero. Zero and invalid dates give nothing.
std::optional<std::string> datetime_text(std::string_view server_text);
std::optional<std::string> date_text(std::string_view server_text);
std::optional<std::string> time_text(std::string_view server_text);

}  // namespace orvane::db
