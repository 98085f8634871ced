/*
 * Publishes a tray icon on the session bus. The constructor registers the item object described by
 * kIntrospection, exports the menu through a dbusmenu server, owns a per-process bus name and
 * watches for the watcher. Registration needs both the owned name and a present watcher, and these
 * can arrive in either order, so each callback records its half in a flag and registers once both
 * are set. After registering, and on every host signal, the item asks the watcher whether a host
 * is registered and reports the answer through set_shown. Pending asynchronous calls share
 * cancellable_, which the destructor cancels before anything else.
 */
#include "platform/status_notifier_item.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kMenuItemIdKey = "orvane-tray-item-id";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Activate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Scroll"><arg name="delta" type="i"/><arg name="orientation" type="s"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The icon as the item protocol wants it: ARGB32 pixels in network byte order, row by row.
GVariant* pixmaps_of(GdkPixbuf* icon) {
  // The builder is typed a(iiay) so that with no icon it still ends as a valid empty array.
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    // add_alpha returns a new pixbuf with four bytes per pixel even when the icon has no alpha
    // channel, so the loop can always step by 4; that copy is released at the end.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    GByteArray* argb = g_byte_array_sized_new(width * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are addressed through the stride, which may be wider than width*4 because of
        // padding. RGBA bytes {0x10,0x20,0x30,0xFF} become {0xFF,0x10,0x20,0x30}, alpha first.
        const guchar* p = pixels + y * stride + x * 4;
        const guchar pixel[4] = {p[3], p[0], p[1], p[2]};
        g_byte_array_append(argb, pixel, 4);
      }
    }
    // Freeing the byte array hands its data to bytes; the variant made from it takes its own
    // reference, so the local one is dropped afterwards.
    GBytes* bytes = g_byte_array_free_to_bytes(argb);
    g_variant_builder_add(&pixmaps, "(ii@ay)", width, height,
                          g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
    g_bytes_unref(bytes);
    g_object_unref(rgba);
  }
  // The builder result is floating; ref_sink turns it into a real reference that icon_ owns and
  // the destructor releases.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// A floating empty a(iiay), either returned to GDBus or consumed by an "@" format, so the caller
// never unrefs it.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Cancellation only comes from the destructor cancelling cancellable_, so a callback that sees it
// must not touch the object any more.
bool cancelled(GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// The bus name embeds the process id; pid 4242 gives org.kde.StatusNotifierItem-4242-1, so two
// processes never ask for the same name.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, const TraySpec& spec,
                                       Handlers handlers)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      id_(spec.id),
      tooltip_(spec.tooltip),
      icon_(pixmaps_of(spec.icon)),
      handlers_(std::move(handlers)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  // Static so the table outlives the registration; set_property is null because every property is
  // read-only.
  static const GDBusInterfaceVTable vtable{&StatusNotifierItem::on_method_call,
                                           &StatusNotifierItem::on_get_property, nullptr, {}};
  // A parse failure leaves node null and object_id_ at 0, which the check below treats like a
  // failed registration.
  if (node) {
    object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable,
                                                   this, nullptr, &error);
    g_dbus_node_info_unref(node);
  }
  // A throwing constructor runs no destructor, so the members already holding references
  // (cancellable_ from its initialiser, icon_, bus_) are released here by hand.
  if (object_id_ == 0) {
    std::string reason = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(cancellable_);
    g_variant_unref(icon_);
    g_object_unref(bus_);
    throw std::runtime_error("cannot put the tray icon on the session bus: " + reason);
  }
  // The menu is exported before the name is owned, so it already exists when a host reads the Menu
  // property.
  export_menu(spec);

  // Both host signals go to one handler, which asks the watcher again instead of inferring the
  // state from which signal arrived.
  host_registered_sub_ = g_dbus_connection_signal_subscribe(
      bus_, kWatcherName, kWatcherInterface, "StatusNotifierHostRegistered", kWatcherPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::on_host_signal, this, nullptr);
  host_unregistered_sub_ = g_dbus_connection_signal_subscribe(
      bus_, kWatcherName, kWatcherInterface, "StatusNotifierHostUnregistered", kWatcherPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::on_host_signal, this, nullptr);
  // Owning the name and watching the watcher both complete asynchronously; their callbacks run
  // later from the main loop and may come in either order.
  name_owner_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(),
                                                G_BUS_NAME_OWNER_FLAGS_NONE,
                                                &StatusNotifierItem::on_name_acquired, nullptr,
                                                this, nullptr);
  watcher_watch_id_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &StatusNotifierItem::on_watcher_appeared,
      &StatusNotifierItem::on_watcher_vanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelled calls end with G_IO_ERROR_CANCELLED, and their callbacks return on it before using
  // this; the unwatch, unown and unsubscribe calls that follow stop further callbacks carrying
  // this pointer.
  g_cancellable_cancel(cancellable_);
  g_bus_unwatch_name(watcher_watch_id_);
  g_bus_unown_name(name_owner_id_);
  g_dbus_connection_signal_unsubscribe(bus_, host_registered_sub_);
  g_dbus_connection_signal_unsubscribe(bus_, host_unregistered_sub_);
  g_dbus_connection_unregister_object(bus_, object_id_);
  g_object_unref(menu_server_);
  g_object_unref(cancellable_);
  g_variant_unref(icon_);
  g_object_unref(bus_);
}

void StatusNotifierItem::export_menu(const TraySpec& spec) {
  // The server publishes root's children at kMenuPath, the path the Menu property returns.
  menu_server_ = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const TrayMenuItem& entry : spec.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    // Each item carries its own copy of the entry id, freed with the item, so the activation
    // callback can find it without a reference back to spec.
    g_object_set_data_full(G_OBJECT(item), kMenuItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem* item, guint, gpointer self) {
                       auto* sni = static_cast<StatusNotifierItem*>(self);
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuItemIdKey));
                       if (id && sni->handlers_.menu_chosen) sni->handlers_.menu_chosen(id);
                     }),
                     this);
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string name = method;
  // Every method of this interface returns nothing, so the empty reply goes out before any handler
  // runs; SecondaryActivate, Scroll and any other method get the same reply and nothing else.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    if (self->handlers_.activate) self->handlers_.activate();
  } else if (name == "ContextMenu") {
    int x = 0, y = 0;
    // ContextMenu carries the screen position at which the host wants the menu; it is passed on
    // unchanged.
    g_variant_get(parameters, "(ii)", &x, &y);
    if (self->handlers_.context_menu) self->handlers_.context_menu(x, y);
  }
  // SecondaryActivate (middle click) and Scroll have no meaning for this application.
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*,
                                              const char*, const char* property, GError** error,
                                              gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->id_.c_str());
  if (name == "Title") return g_variant_new_string("");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // No themed icon names are offered; the only image is IconPixmap.
  if (name == "IconName" || name == "AttentionIconName" || name == "OverlayIconName") {
    return g_variant_new_string("");
  }
  // GDBus takes the returned reference, so icon_ is handed out with an extra one and stays owned
  // by the item.
  if (name == "IconPixmap") return g_variant_ref(self->icon_);
  if (name == "AttentionIconPixmap" || name == "OverlayIconPixmap") return empty_pixmaps();
  if (name == "ToolTip") {
    // The tooltip text fills the title field; the icon name, pixmaps and body stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->tooltip_.c_str(), "");
  }
  // The host sends Activate on a left click and opens the menu on a right click.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // Any name not in kIntrospection ends here with an unknown-property error and no value.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// This and on_watcher_appeared are the two halves of the readiness check: whichever arrives second
// registers.
void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // name_acquired_ is never reset, since no name-lost handler is installed.
  self->name_acquired_ = true;
  if (self->watcher_present_) self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                             gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = true;
  if (self->name_acquired_) self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // The item stops counting as shown without waiting for a host signal; when a watcher appears
  // again, on_watcher_appeared registers anew because name_acquired_ is still true.
  self->watcher_present_ = false;
  self->set_shown(false);
}

void StatusNotifierItem::on_host_signal(GDBusConnection*, const char*, const char*, const char*,
                                        const char*, GVariant*, gpointer data) {
  // Whichever host signal arrived, the watcher is asked again, so one host leaving while another
  // remains still reads as shown.
  static_cast<StatusNotifierItem*>(data)->query_host();
}

void StatusNotifierItem::register_with_watcher() {
  // The item registers under its owned bus name, which is why registration waits for
  // on_name_acquired.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // The reply carries nothing of use; only success or failure matters.
        if (reply) g_variant_unref(reply);
        const bool was_cancelled = cancelled(error);
        const bool failed = error != nullptr;
        g_clear_error(&error);
        // Checked before self is touched, since cancellation means the item is being destroyed.
        if (was_cancelled) return;
        auto* self = static_cast<StatusNotifierItem*>(data);
        if (failed) {
          self->set_shown(false);
        } else {
          // Registration alone does not mean a host displays the item, so the watcher is asked for
          // that.
          self->query_host();
        }
      },
      this);
}

void StatusNotifierItem::query_host() {
  // Without a watcher there is no one to ask; on_watcher_vanished has already reported not shown.
  if (!watcher_present_) return;
  // The expected reply type (v) makes GDBus fail the call on any other reply shape, which lands in
  // the no-reply branch below.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool was_cancelled = cancelled(error);
        g_clear_error(&error);
        if (was_cancelled) return;
        bool host = false;
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          // A value that is not a boolean, a failed call and no reply all count as no host.
          host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        // Reached on every completed, uncancelled query, so shown_changed may fire repeatedly with
        // the same value.
        static_cast<StatusNotifierItem*>(data)->set_shown(host);
      },
      this);
}

void StatusNotifierItem::set_shown(bool shown) {
  shown_ = shown;
  // Reports on every call, even when shown_ keeps its value.
  if (handlers_.shown_changed) handlers_.shown_changed(shown);
}

}  // namespace orvane
