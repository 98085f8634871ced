#pragma once
#include <string_view>

namespace orvane {

// Whole-text glob match, byte for byte: `*` matches any run of bytes (slashes included), `?` any
// one byte, everything else itself. Used for window labels and for the opener's URL patterns.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvane
