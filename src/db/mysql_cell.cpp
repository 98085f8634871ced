#include "db/mysql_cell.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/text.h"
#include "db/sql_text.h"

namespace orvane::db {
namespace {

template <class T>
std::optional<T> integer(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The character set number of binary strings (BINARY, VARBINARY, the BLOB types).
constexpr unsigned kBinaryCharset = 63;

void text_or_null(JsonWriter& out, const std::optional<std::string>& text) {
  if (text) out.string(*text);
  else out.raw("null");
}

}  // namespace

void my_cell(JsonWriter& out, std::optional<std::string_view> cell, const MYSQL_FIELD& field) {
  if (!cell) return out.raw("null");
  const std::string_view text = *cell;
  const bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
  switch (field.type) {
    case MYSQL_TYPE_NULL:
      return out.raw("null");
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      if (is_unsigned) {
        if (auto v = integer<uint64_t>(text)) return out.value(*v);
      } else if (auto v = integer<int64_t>(text)) {
        return out.value(*v);
      }
      return out.raw("null");
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return out.string(decimal_text(text));
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: {
      const std::string copy(text);
      char* end = nullptr;
      const double value = field.type == MYSQL_TYPE_FLOAT
                               ? static_cast<double>(std::strtof(copy.c_str(), &end))
                               : std::strtod(copy.c_str(), &end);
      if (end == copy.c_str() || !std::isfinite(value)) return out.raw("null");
      return out.value(value);
    }
    case MYSQL_TYPE_BIT: {
      // The server sends the bits as big-endian bytes. BIT(1) is a flag; a wider BIT is the
      // number it holds (as a flag, 5 would read back as 1).
      uint64_t value = 0;
      for (unsigned char byte : text) value = (value << 8) | byte;
      if (field.length == 1) return out.raw(value != 0 ? "true" : "false");
      return out.value(value);
    }
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return text_or_null(out, datetime_text(text));
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return text_or_null(out, date_text(text));
    case MYSQL_TYPE_TIME:
      return text_or_null(out, time_text(text));
    case MYSQL_TYPE_YEAR:
      if (auto v = integer<int64_t>(text)) return out.value(*v);
      return out.raw("null");
    case MYSQL_TYPE_GEOMETRY:
      // The server's own form (SRID and WKB); sent back the same way, it names the same value.
      return out.string(hex_text(text));
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
      // Bytes of binary columns (charset "binary") exactly, as hex: read as text they would be
      // changed, and an edit keyed by the changed value would miss its row or hit another.
      if (field.charsetnr == kBinaryCharset) return out.string(hex_text(text));
      // Text as it is; text that is not UTF-8 with each bad sequence replaced.
      if (is_valid_utf8(text)) return out.string(text);
      return out.string(to_valid_utf8(text));
    case MYSQL_TYPE_JSON:
      // JSON is text (the server writes it as UTF-8), whatever character set the column names:
      // MySQL sends JSON columns with the binary one.
      if (is_valid_utf8(text)) return out.string(text);
      return out.string(to_valid_utf8(text));
    default:
      return out.raw("null");
  }
}

}  // namespace orvane::db
