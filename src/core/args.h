#pragma once
// Decoding of a command's argument object. Parameters are read one at a time in the order the
// command lists them; the first failure ends the call with one of two fixed texts.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/command_error.h"
#include "core/json.h"

namespace orvane {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  // A required parameter: missing (or the object is not an object at all) fails with
  // "command {cmd} missing required key {key}", a value of the wrong shape with
  // "invalid args `{key}` for command `{cmd}`: {reader's description}".
  template <class T>
  T required(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) throw CommandError(missing_key_text(key));
    return convert<T>(key, *value);
  }

  // An optional parameter: absent and null both mean "not given".
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return convert<T>(key, *value);
  }

 private:
  const Json* find(std::string_view key) const;
  std::string missing_key_text(std::string_view key) const;
  std::string invalid_text(std::string_view key, std::string_view reason) const;

  template <class T>
  T convert(std::string_view key, const Json& value) const {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      // The JSON library would wrap or truncate silently (70000 as a 16-bit port is 4464), so
      // whole numbers are checked against the target type's range here.
      if (!value.is_number()) {
        throw CommandError(
            invalid_text(key, std::string("type must be number, but is ") + value.type_name()));
      }
      if (!value.is_number_integer()) {
        throw CommandError(invalid_text(key, "number " + value.dump() + " is not a whole number"));
      }
      const bool fits = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <=
                                  static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                            : in_range<T>(value.get<std::int64_t>());
      if (!fits) throw CommandError(invalid_text(key, out_of_range_reason<T>(value)));
      return value.get<T>();
    }
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      throw CommandError(invalid_text(key, reader_message(e)));
    }
  }

  static std::string reader_message(const nlohmann::json::exception& e);

  template <class T>
  static bool in_range(std::int64_t v) {
    if constexpr (std::is_unsigned_v<T>) {
      return v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
    } else {
      return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
    }
  }
  template <class T>
  static std::string out_of_range_reason(const Json& value) {
    return "integer " + value.dump() + " is out of range for " +
           (std::is_unsigned_v<T> ? "an unsigned " : "a signed ") +
           std::to_string(sizeof(T) * 8) + "-bit value";
  }

  std::string_view command_;
  const Json& object_;
};

}  // namespace orvane
