#pragma once
// A tray icon as a StatusNotifierItem on the session bus (org.kde.StatusNotifierItem), with its
// menu served as com.canonical.dbusmenu. Unlike an AppIndicator it reports left clicks
// (Activate), so the window can be toggled from the icon.
//
// The item registers with org.kde.StatusNotifierWatcher whenever a watcher is on the bus and
// follows it coming and going; `shown()` tells whether a tray host displays the item right now.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/tray_spec.h"

typedef struct _DbusmenuServer DbusmenuServer;

namespace orvane {

class StatusNotifierItem {
 public:
  struct Handlers {
    std::function<void()> activate;                     // primary (left) click
    std::function<void(int x, int y)> context_menu;     // a host without dbusmenu asks for it
    std::function<void(const std::string& id)> menu_chosen;
    std::function<void(bool shown)> shown_changed;
  };

  // Exports the item and its menu on `bus`. Throws std::runtime_error when the objects cannot be
  // exported. Having no tray host is not an error: the item waits for one.
  StatusNotifierItem(GDBusConnection* bus, const TraySpec& spec, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  bool shown() const { return shown_; }
  const std::string& bus_name() const { return bus_name_; }

 private:
  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);
  static void on_name_acquired(GDBusConnection*, const char*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
  static void on_host_signal(GDBusConnection*, const char*, const char*, const char*,
                             const char*, GVariant*, gpointer self);

  void export_menu(const TraySpec& spec);
  void register_with_watcher();
  void query_host();
  void set_shown(bool shown);

  GDBusConnection* bus_;
  std::string id_;
  std::string tooltip_;
  GVariant* icon_ = nullptr;  // a(iiay), kept for the property
  Handlers handlers_;
  std::string bus_name_;
  GCancellable* cancellable_ = g_cancellable_new();
  DbusmenuServer* menu_server_ = nullptr;
  unsigned object_id_ = 0;
  unsigned name_owner_id_ = 0;
  unsigned watcher_watch_id_ = 0;
  unsigned host_registered_sub_ = 0;
  unsigned host_unregistered_sub_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  bool shown_ = false;
};

}  // namespace orvane
