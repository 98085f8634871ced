#pragma once
// Pure text work of the database client: cleaning and classifying what the user typed, quoting
// names for each engine, and the text forms of MySQL cells.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orvane::db {

// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

// Trims, drops the semicolons that directly end the text, and trims again.
std::string clean_sql(std::string_view sql);

// True when the cleaned statement is one that yields rows: it starts (ignoring letter case) with
// select, with, table, values, show or describe.
bool returns_rows(std::string_view cleaned);

// Quotes an identifier: backticks for MySQL, double quotes for PostgreSQL, the quote character
// doubled inside.
std::string ident(bool mysql, std::string_view name);

// The statement that makes PostgreSQL turn each row of `statement` into one JSON text. The
// statement ends on its own line, so a trailing -- comment cannot swallow the closing parenthesis.
std::string pg_json_rows_statement(std::string_view statement);

// A JSON value as the text of a bound parameter: strings as they are, numbers and booleans as the
// JSON writer prints them, arrays and objects as compact JSON. Null has no text.
std::optional<std::string> parameter_text(const Json& value);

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
