#pragma once
#include <string_view>

namespace orvane::sysdeps {

// True when GStreamer's registry on this machine has an element factory called `element`.
// Initialises GStreamer on first use; if that fails, every element counts as absent.
bool gstreamer_has_element(std::string_view element);

}  // namespace orvane::sysdeps
