#pragma once
// Key order matters on the wire (records are serialised in a fixed key order), so every JSON
// value in the back end is an ordered_json.
#include <nlohmann/json.hpp>

namespace orvane {

using Json = nlohmann::ordered_json;

// Serialises for the page. Invalid UTF-8 inside strings is replaced instead of throwing, so a
// stray byte from a remote server can never turn an answer into a failure.
std::string to_wire(const Json& value);

}  // namespace orvane

namespace orvane {

// Arrays and objects nested deeper than this are refused: copying, comparing or printing a value
// recurses once per level, so a deep enough value would overflow the stack of whichever thread
// touches it first.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The reason given when a value nests deeper than kMaxJsonDepth.
std::string too_deep_text();

// A JSON text read with its repeated keys noticed. `value` keeps the last of repeated keys.
struct ParsedJson {
  bool valid = false;
  // The text nests deeper than kMaxJsonDepth (then `valid` is false), and the top-level key the
  // deep part lies under (empty when the top level itself is not an object).
  bool too_deep = false;
  std::string too_deep_under;
  Json value;
  // The first key given twice within one object, and the top-level key it lies under (the key
  // itself when it repeats at the top level). Empty when every key is unique.
  std::string repeated_key;
  std::string repeated_under;
};

ParsedJson parse_json_noting_repeats(std::string_view text);

}  // namespace orvane
