#pragma once
#include <string_view>

namespace orvane::net {

// The standard reason phrase of an HTTP status code, "" for a code that has none.
std::string_view status_text(long code);

}  // namespace orvane::net
