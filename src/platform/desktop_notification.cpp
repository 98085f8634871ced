#include "platform/desktop_notification.h"

#include <gio/gio.h>

namespace orvane {

void send_desktop_notification(const std::string& app_name, const std::string& title,
                               const std::string& body) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout); a
  // null array is sent empty.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "",
                                       title.c_str(), body.c_str(), nullptr, nullptr, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer) {
                           GVariant* reply = g_dbus_connection_call_finish(
                               G_DBUS_CONNECTION(source), result, nullptr);
                           if (reply) g_variant_unref(reply);
                         },
                         nullptr);
  g_object_unref(bus);
}

}  // namespace orvane
