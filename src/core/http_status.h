#pragma once
#include <string_view>

namespace orvane {

// The standard reason phrase of an HTTP status code ("Not Found"), "" for a code that has none.
std::string_view http_reason_phrase(long code);

}  // namespace orvane
