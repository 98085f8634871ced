/*
 * Builds one GTK menu from the TraySpec and offers the icon by two routes: a StatusNotifierItem
 * when a session bus exists, and a GtkStatusIcon for XEmbed trays. The item's shown_changed drives
 * the fallback, so the status icon is visible only while no StatusNotifier host shows the item.
 * Clicks and menu choices from either route end in the same Handlers.
 */
#include "platform/tray.h"

namespace orvane {
namespace {

// The same key string as in the item's file, but here it only tags the GTK menu items built below.
constexpr const char* kMenuItemIdKey = "orvane-tray-item-id";

}  // namespace

Tray::Tray(GDBusConnection* bus, const TraySpec& spec, Handlers handlers)
    : spec_(spec), handlers_(std::move(handlers)) {
  // spec_ holds its own reference to the borrowed pixbuf, released in the destructor, so the icon
  // outlives the caller's spec.
  if (spec_.icon) g_object_ref(spec_.icon);
  // The menu is built before the item exists because the item's context_menu handler pops it up.
  build_menu(spec_);
  if (bus) {
    item_ = std::make_unique<StatusNotifierItem>(
        bus, spec_,
        StatusNotifierItem::Handlers{
            .activate = [this] { handlers_.clicked(); },
            .context_menu = [this](int x, int y) { popup_menu_at(x, y); },
            .menu_chosen = [this](const std::string& id) { handlers_.menu_chosen(id); },
            // While a StatusNotifier host shows the icon, a second one in an XEmbed tray would
            // only duplicate it.
            .shown_changed = [this](bool shown) { use_status_icon(!shown); },
        });
  } else {
    // With a bus, the status icon appears only once the item reports not shown; without a bus it
    // is created at once.
    use_status_icon(true);
  }
}

Tray::~Tray() {
  // The item goes first so none of its callbacks can reach this object while the status icon and
  // menu are released.
  item_.reset();
  if (status_icon_) g_object_unref(status_icon_);
  if (menu_) gtk_widget_destroy(menu_);
  if (spec_.icon) g_object_unref(spec_.icon);
}

bool Tray::shown() const {
  if (item_ && item_->shown()) return true;
  // The status icon counts only when it is visible and embedded in a tray, so an icon that exists
  // but is not embedded reports false.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return status_icon_ && gtk_status_icon_get_visible(status_icon_) &&
         gtk_status_icon_is_embedded(status_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void Tray::build_menu(const TraySpec& spec) {
  menu_ = gtk_menu_new();
  // ref_sink turns the floating menu into a reference this object owns.
  g_object_ref_sink(menu_);
  for (const TrayMenuItem& entry : spec.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data_full(G_OBJECT(item), kMenuItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                       auto* tray = static_cast<Tray*>(self);
                       tray->handlers_.menu_chosen(static_cast<const char*>(
                           g_object_get_data(G_OBJECT(item), kMenuItemIdKey)));
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  // Shown once here so that each later popup displays all the items.
  gtk_widget_show_all(menu_);
}

// GtkStatusIcon is deprecated in GTK 3 but remains the way to reach an XEmbed system tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void Tray::use_status_icon(bool use) {
  // Hiding keeps the icon and its signal handlers; they are connected only once, at creation, so
  // turning the icon back on only makes it visible again.
  if (!use) {
    if (status_icon_) gtk_status_icon_set_visible(status_icon_, FALSE);
    return;
  }
  if (status_icon_) {
    gtk_status_icon_set_visible(status_icon_, TRUE);
    return;
  }
  status_icon_ = spec_.icon ? gtk_status_icon_new_from_pixbuf(spec_.icon) : gtk_status_icon_new();
  gtk_status_icon_set_tooltip_text(status_icon_, spec_.tooltip.c_str());
  gtk_status_icon_set_name(status_icon_, spec_.id.c_str());
  // The press is swallowed so GTK does not toggle on it; the release of the left button is the
  // click. The right button opens the menu through "popup-menu".
  g_signal_connect(status_icon_, "button-press-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer) -> gboolean {
                     // Button 1 (GDK_BUTTON_PRIMARY) returns TRUE and the press ends there; any
                     // other button returns FALSE and GTK handles it as usual.
                     return event->button == GDK_BUTTON_PRIMARY;
                   }),
                   nullptr);
  g_signal_connect(status_icon_, "button-release-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
                     if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
                     static_cast<Tray*>(self)->handlers_.clicked();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(status_icon_, "popup-menu",
                   G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     auto* tray = static_cast<Tray*>(self);
                     gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), nullptr);
                   }),
                   this);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void Tray::popup_menu_at(int x, int y) {
  // The host's x and y are placed on the root window, so they are screen coordinates: a 1x1
  // rectangle at (100, 200) with both gravities north-west puts the menu's top-left corner at
  // 100,200.
  GdkWindow* root = gdk_get_default_root_window();
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace orvane
