/*
 * Converters turn one Json value into a C++ value or throw RecordError, whose text type_error
 * builds from json_kind. ObjectReader checks once that its value is an object, then hands its
 * fields to those converters: required throws on an absent key, and opt gives nullopt for an
 * absent or null one. ObjectReader keeps only a reference, so the Json it reads must outlive it.
 */
#pragma once
// Strict reading of JSON objects into records: unknown keys are ignored, a missing required key
// fails with "missing field `k`", a value of the wrong type with "invalid type: ..., expected
// ...". Repeated keys are caught before, when the text is parsed (config_from_text, read_json).
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace orvane::sync {

struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Names a value's kind for error text, quoting scalars: the integer 5 gives "integer `5`", and a
// string appears in its dumped, quoted form.
inline std::string json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

[[noreturn]] inline void type_error(const Json& v, const char* expected) {
  throw RecordError("invalid type: " + json_kind(v) + ", expected " + expected);
}

inline int64_t as_i64(const Json& v) {
  // An unsigned value above the int64 maximum, such as 9223372036854775808, throws "invalid value"
  // instead of wrapping to a negative number.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw RecordError("invalid value: integer `" + v.dump() + "`, expected i64");
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  type_error(v, "i64");
}
inline uint64_t as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // An integer held as signed, such as -1, is refused as an invalid value rather than an invalid
  // type.
  if (v.is_number_integer())
    throw RecordError("invalid value: integer `" + v.dump() + "`, expected u64");
  type_error(v, "u64");
}
inline std::string as_string(const Json& v) {
  if (!v.is_string()) type_error(v, "a string");
  return v.get<std::string>();
}
inline bool as_bool(const Json& v) {
  if (!v.is_boolean()) type_error(v, "a boolean");
  return v.get<bool>();
}
inline std::vector<std::string> as_strings(const Json& v) {
  if (!v.is_array()) type_error(v, "a sequence");
  std::vector<std::string> out;
  // The first element that is not a string throws, so no partial list is returned.
  for (const auto& e : v) out.push_back(as_string(e));
  return out;
}

class ObjectReader {
 public:
  explicit ObjectReader(const Json& v, const char* what) : v_(v) {
    if (!v.is_object()) type_error(v, what);
  }
  const Json& required(const char* key) const {
    auto it = v_.find(key);
    if (it == v_.end()) throw RecordError(std::string("missing field `") + key + "`");
    return *it;
  }
  // Absent or null.
  const Json* optional(const char* key) const {
    auto it = v_.find(key);
    if (it == v_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  template <class F>
  auto opt(const char* key, F convert) const
      -> std::optional<decltype(convert(std::declval<const Json&>()))> {
    // convert runs only on a present, non-null value, and its exceptions pass through; opt(k,
    // as_bool) gives std::optional<bool>.
    if (const Json* v = optional(key)) return convert(*v);
    return std::nullopt;
  }

 private:
  const Json& v_;
};

}  // namespace orvane::sync
