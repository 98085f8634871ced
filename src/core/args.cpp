/*
 * Looks keys up in a command's argument object and builds the fixed failure texts that the Args
 * templates throw.
 */
#include "core/args.h"

#include <cstring>

namespace orvane {

const Json* Args::find(std::string_view key) const {
  // A non-object (an array, a number, null) has no keys, so required reports the key as missing
  // rather than as a value of the wrong shape.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string Args::missing_key_text(std::string_view key) const {
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

std::string Args::invalid_text(std::string_view key, std::string_view reason) const {
  return invalid_args_text(command_, key, reason);
}

std::string Args::reader_message(const nlohmann::json::exception& e) {
  // The library prefixes its texts with "[json.exception.type_error.302] "; the user needs only
  // the description after it.
  const char* text = e.what();
  // Cuts at the first "] " and keeps what follows the bracketed tag; a text without one is passed
  // whole.
  if (const char* end = std::strstr(text, "] ")) return end + 2;
  return text;
}

}  // namespace orvane
