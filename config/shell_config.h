#pragma once
// The shell's configuration. Fixed when the program is built; nothing here is read at run time.
#include <string_view>

namespace orvane::config {

// Identity
inline constexpr std::string_view kDisplayName = "Trevix Orvane Desk";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.trevix.orvanedesk";

// The page's own origin: the front end is served from this URI scheme.
inline constexpr std::string_view kAppScheme = "orvane";
inline constexpr std::string_view kAppOrigin = "orvane://localhost";

// Window `main`
struct WindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width, height;
  int min_width, min_height;
  // The page's background colour (web/app/styles.css --bg-base, also inline in index.html), which
  // the window and the web view paint before the page's first frame: no grey flash at start.
  std::string_view background;
};
inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = kDisplayName,
    .width = 1280,
    .height = 800,
    .min_width = 360,
    .min_height = 600,
    .background = "#0f1115",
};

// Deep links: links of this URL scheme that the system opens are handed to the program.
inline constexpr std::string_view kDeepLinkScheme = "trevix";

}  // namespace orvane::config
