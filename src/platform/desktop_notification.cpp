/*
 * Sends a desktop notification in two asynchronous D-Bus calls on the session bus. GetCapabilities
 * goes first, and its reply decides whether the body is escaped as markup; Notify follows. A heap
 * Pending carries the bus reference and the texts from the first callback to the second, and
 * notify releases both. Neither reply is waited for or reported.
 */
#include "platform/desktop_notification.h"

#include <gio/gio.h>

#include <cstring>

namespace orvane {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Owns one bus reference and copies of the texts, alive from send_desktop_notification until
// notify runs.
struct Pending {
  GDBusConnection* bus;
  std::string app_name;
  std::string title;
  std::string body;
};

// True only when the reply's string array holds "body-markup"; a null reply from an error or a
// missing server means plain text.
bool announces_markup(GVariant* capabilities_reply) {
  if (!capabilities_reply) return false;
  GVariant* list = nullptr;
  // The "@as" format hands back the array as a new reference, released after the scan.
  g_variant_get(capabilities_reply, "(@as)", &list);
  bool found = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* capability = nullptr;
  while (g_variant_iter_next(&iter, "&s", &capability)) {
    if (std::strcmp(capability, "body-markup") == 0) found = true;
  }
  g_variant_unref(list);
  return found;
}

// Consumes `pending`: once Notify is queued, the bus reference and the Pending itself are
// released, and the later reply is only unreferenced.
void notify(Pending* pending, bool markup) {
  const std::string body = markup ? escape_notification_markup(pending->body) : pending->body;
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout); a
  // null array is sent empty.
  g_dbus_connection_call(pending->bus, kService, kPath, kInterface, "Notify",
                         g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, "",
                                       pending->title.c_str(), body.c_str(), nullptr, nullptr, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer) {
                           GVariant* reply = g_dbus_connection_call_finish(
                               G_DBUS_CONNECTION(source), result, nullptr);
                           if (reply) g_variant_unref(reply);
                         },
                         nullptr);
  g_object_unref(pending->bus);
  delete pending;
}

}  // namespace

void send_desktop_notification(const std::string& app_name, const std::string& title,
                               const std::string& body) {
  // Fetched synchronously on each call; without a session bus nothing is sent and nothing is
  // allocated.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // The server's capabilities decide whether the body is markup; asked each time, since the
  // server may change while the program runs. A server that does not answer gets plain text.
  auto* pending = new Pending{bus, app_name, title, body};
  g_dbus_connection_call(bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer data) {
                           GVariant* reply = g_dbus_connection_call_finish(
                               G_DBUS_CONNECTION(source), result, nullptr);
                           const bool markup = announces_markup(reply);
                           if (reply) g_variant_unref(reply);
                           notify(static_cast<Pending*>(data), markup);
                         },
                         pending);
}

}  // namespace orvane
