#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, one replacement per maximal
// invalid subpart, the way browsers decode.
std::string to_valid_utf8(std::string_view bytes);
// True when `bytes` is valid UTF-8 throughout (to_valid_utf8 would leave it as it is).
bool is_valid_utf8(std::string_view bytes);

// The bytes as lower-case hex digits, two per byte.
std::string to_hex(const unsigned char* bytes, size_t size);

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is. The result may hold
// any bytes; callers that need text pass it through to_valid_utf8.
std::string percent_decode(std::string_view text);
// Escapes every byte but the unreserved characters (letters, digits, "-._~") as %XX, for a URL's
// query value or path segment.
std::string percent_encode(std::string_view text);

// Lower-cases every character (Unicode simple case mapping: "İ" and "I" both become lower-case
// letters, not only ASCII). Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_utf8(std::string_view text);

// Equal but for the case of ASCII letters (HTTP header names compare this way).
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace orvane
