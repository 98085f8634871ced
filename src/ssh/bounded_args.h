#pragma once
// Whole-number arguments read with their type's range checked: a port above 65535 or a negative
// size fails the call with the argument error instead of wrapping around.
#include <limits>
#include <string>
#include <string_view>

#include "core/args.h"

namespace orvane {

template <class T>
T bounded_arg(const Args& args, std::string_view command, std::string_view key) {
  Json value = args.required<Json>(key);
  bool fits = false;
  if (value.is_number_unsigned()) {
    fits = value.get<unsigned long long>() <= std::numeric_limits<T>::max();
  } else if (value.is_number_integer()) {
    long long v = value.get<long long>();
    fits = v >= 0 && static_cast<unsigned long long>(v) <= std::numeric_limits<T>::max();
  } else if (!value.is_number()) {
    throw CommandError(invalid_args_text(command, key,
                                         std::string("invalid type: ") + value.type_name() +
                                             ", expected an unsigned integer"));
  }
  if (!fits)
    throw CommandError(invalid_args_text(
        command, key, "invalid value: " + value.dump() + ", expected an integer 0 to " +
                          std::to_string(std::numeric_limits<T>::max())));
  return static_cast<T>(value.get<unsigned long long>());
}

}  // namespace orvane
