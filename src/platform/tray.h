#pragma once
// The application's tray icon. It is offered as a StatusNotifierItem (the tray protocol of
// current Linux desktops) and, while no StatusNotifier host shows it, as a GtkStatusIcon for
// XEmbed system trays. Both routes report a left-button release as a click and open the menu on
// a right click. A desktop with no tray at all is normal: the icon then simply is not shown.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/status_notifier_item.h"
#include "platform/tray_spec.h"

namespace orvane {

class Tray {
 public:
  struct Handlers {
    std::function<void()> clicked;
    std::function<void(const std::string& item_id)> menu_chosen;
  };

  // `bus` may be null (no session bus): only the XEmbed route is tried then. Throws
  // std::runtime_error when the icon cannot be created at all.
  Tray(GDBusConnection* bus, const TraySpec& spec, Handlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a tray on the desktop shows the icon right now.
  bool shown() const;

 private:
  void build_menu(const TraySpec& spec);
  void use_status_icon(bool use);
  void popup_menu_at(int x, int y);

  TraySpec spec_;
  Handlers handlers_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
};

}  // namespace orvane
