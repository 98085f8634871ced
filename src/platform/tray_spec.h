#pragma once
// What the tray icon shows: one description shared by the StatusNotifierItem and the XEmbed
// fallback, so both offer the same icon, tooltip and menu.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

namespace orvane {

struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  GdkPixbuf* icon = nullptr;  // borrowed; none when the application has no icon
  std::vector<TrayMenuItem> menu;
};

}  // namespace orvane
