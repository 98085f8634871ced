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
