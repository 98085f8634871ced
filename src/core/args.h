#pragma once
// Decoding of a command's argument object. Parameters are read one at a time in the order the
// command lists them; the first failure ends the call with one of two fixed texts.
#include <optional>
#include <string>
#include <string_view>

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
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      throw CommandError(invalid_text(key, reader_message(e)));
    }
  }

  static std::string reader_message(const nlohmann::json::exception& e);

  std::string_view command_;
  const Json& object_;
};

}  // namespace orvane
