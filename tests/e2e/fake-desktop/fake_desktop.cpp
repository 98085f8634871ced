// A stand-in for the desktop services the program talks to, for the end-to-end suite: a
// StatusNotifierWatcher with a tray host, an org.freedesktop.Notifications server, and an X11
// client that asks windows to close as a window manager's close button does.
//
// With --without-tray it offers no tray host, as on a desktop that has none. With --body-markup
// its notification server announces the "body-markup" capability (bodies are read as markup).
//
// It reports on stdout, one JSON object per line:
//   {"ready":true}                               its bus names are owned
//   {"registered":"<service>"}                   a tray item registered
//   {"notify":{"app":…,"summary":…,"body":…}}    a notification arrived
//   {"done":"<command>"} / {"failed":"<command>","error":…}
// and takes commands on stdin, one per line:
//   activate             left-click the registered tray item (Activate)
//   menu <label>         choose the tray menu item with this label (com.canonical.dbusmenu Event)
//   close <window name>  send WM_DELETE_WINDOW to the X window with this name
//   ctrl-q <window name> type Ctrl+Q into the X window with this name
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Introspection data for the watcher. serve registers only its first interface; its methods are
// answered by on_watcher_call and its properties by on_watcher_property.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Introspection data for the notification server. The argument order of Notify must match the
// format string that on_notifications_call unpacks.
constexpr const char* kNotificationsXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

// One global state shared by main, the D-Bus callbacks and the stdin handler. An empty item_owner
// means no tray item has registered yet, and call_item refuses to run until one has.
struct State {
  GDBusConnection* bus = nullptr;
  std::string item_owner;  // bus name of the registered item
  // Used as it is when the item registered by bus name; replaced when it registered by object
  // path.
  std::string item_path = "/StatusNotifierItem";
  bool body_markup = false;
  // Counts the bus names acquired so far; the ready line is printed once this reaches
  // names_wanted, which main sets to the number of serve calls.
  int names_owned = 0;
  int names_wanted = 0;
  GMainLoop* loop = nullptr;
} state;

std::string json_text(const char* text) {
  GString* out = g_string_new("\"");
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '"': g_string_append(out, "\\\""); break;
      case '\\': g_string_append(out, "\\\\"); break;
      case '\n': g_string_append(out, "\\n"); break;
      default:
        if (static_cast<unsigned char>(*p) < 0x20) {
          g_string_append_printf(out, "\\u%04x", *p);
        } else {
          g_string_append_c(out, *p);
        }
    }
  }
  g_string_append_c(out, '"');
  return std::string(g_string_free(out, FALSE));
}

// Flushes after every line, since stdout to a pipe is fully buffered and the reader would
// otherwise not see lines until the buffer fills.
void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Echoes back the whole command line, argument included, so the reader can match each result to
// the command it sent.
void report_result(const std::string& command, const std::optional<std::string>& error) {
  if (error) {
    report("{\"failed\":" + json_text(command.c_str()) + ",\"error\":" + json_text(error->c_str()) + "}");
  } else {
    report("{\"done\":" + json_text(command.c_str()) + "}");
  }
}

// Only RegisterStatusNotifierItem records anything, and only one item is kept: a later
// registration replaces the earlier one. RegisterStatusNotifierHost and any other method just get
// an empty reply.
void on_watcher_call(GDBusConnection*, const char* sender, const char*, const char*,
                     const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer) {
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // A service may be a bus name (the object at /StatusNotifierItem) or an object path.
    if (service[0] == '/') {
      // Registered by path, such as "/tray" from sender ":1.42": the owner is the caller's unique
      // name and the path is the one given.
      state.item_owner = sender;
      state.item_path = service;
    } else {
      state.item_owner = service;
    }
    report("{\"registered\":" + json_text(service) + "}");
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Always reports a host as registered, with protocol version 0. Any other property gets the item
// list, with zero entries before a registration and one after.
GVariant* on_watcher_property(GDBusConnection*, const char*, const char*, const char*,
                              const char* property, GError**, gpointer) {
  if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  const char* items[] = {state.item_owner.c_str(), nullptr};
  return g_variant_new_strv(items, state.item_owner.empty() ? 0 : 1);
}

void on_notifications_call(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer) {
  if (g_str_equal(method, "Notify")) {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The format follows the Notify signature. The &s fields borrow strings from parameters, and
    // the null targets skip the actions, hints and timeout.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  nullptr, nullptr, nullptr);
    report("{\"notify\":{\"app\":" + json_text(app) + ",\"summary\":" + json_text(summary) +
           ",\"body\":" + json_text(body) + "}}");
    // Notification ids start at 1 and rise by one with each Notify for the whole run of the
    // process.
    static guint32 next_id = 1;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else if (g_str_equal(method, "GetCapabilities")) {
    // Without --body-markup the null at index 1 ends the array early, so only "body" is announced.
    const char* caps[] = {"body", state.body_markup ? "body-markup" : nullptr, nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_str_equal(method, "GetServerInformation")) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "orvane", "1", "1.2"));
  } else {
    // CloseNotification and any other method get an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Registers the object before asking for the name, so calls that arrive as soon as the name is
// owned find it. If the name cannot be owned, the process writes to stderr and stops the main
// loop, which ends main.
void serve(const char* name, const char* xml, const GDBusInterfaceVTable* vtable,
           const char* path) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_dbus_connection_register_object(state.bus, path, node->interfaces[0], vtable, nullptr, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(node);
  g_bus_own_name_on_connection(
      state.bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        if (++state.names_owned == state.names_wanted) report("{\"ready\":true}");
      },
      [](GDBusConnection*, const char* lost, gpointer) {
        std::fprintf(stderr, "fake-desktop: could not own %s\n", lost);
        g_main_loop_quit(state.loop);
      },
      nullptr, nullptr);
}

// Makes a blocking call to the registered item's owner with a 5 s timeout. It returns the error
// text, or nullopt on success. When reply is given, the caller owns the result and must unref it;
// otherwise it is dropped here.
std::optional<std::string> call_item(const char* path, const char* interface, const char* method,
                                     GVariant* args, GVariant** reply = nullptr) {
  if (state.item_owner.empty()) return std::string("no tray item has registered");
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(state.bus, state.item_owner.c_str(), path,
                                                 interface, method, args, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!result) {
    std::string message = error->message;
    g_error_free(error);
    return message;
  }
  if (reply) {
    *reply = result;
  } else {
    g_variant_unref(result);
  }
  return std::nullopt;
}

// Finds the id of the menu entry labelled `label` in a dbusmenu layout (ia{sv}av).
std::optional<int> find_menu_item(GVariant* layout, const std::string& label) {
  int id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  std::optional<int> found;
  const char* text = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
  for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_menu_item(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return found;
}

// Takes three calls in order. First, Properties.Get reads the item's Menu property to find the
// menu object. Then GetLayout fetches the whole tree from root 0 at depth -1. Finally, after the
// label is found, an Event "clicked" is sent with int 0 data and timestamp 0.
std::optional<std::string> choose_menu_item(const std::string& label) {
  GVariant* menu_path = nullptr;
  if (auto error = call_item(state.item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                             &menu_path)) {
    return error;
  }
  GVariant* boxed = nullptr;
  // Get replies with (v); the variant holds the menu's object path, which g_variant_get_string
  // reads like a string.
  g_variant_get(menu_path, "(v)", &boxed);
  const std::string path = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(menu_path);

  const char* kNoProperties[] = {nullptr};  // all of them
  GVariant* reply = nullptr;
  if (auto error = call_item(path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii^as)", 0, -1, kNoProperties), &reply)) {
    return error;
  }
  guint revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  const std::optional<int> id = find_menu_item(layout, label);
  g_variant_unref(layout);
  g_variant_unref(reply);
  if (!id) return "no menu item labelled " + label;
  return call_item(path.c_str(), "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u));
}

// Walks the X window tree depth-first from under, checking each window's WM_NAME before its
// children. It returns 0 when nothing matches or when XQueryTree fails.
Window find_window(Display* display, Window under, const std::string& name) {
  char* window_name = nullptr;
  if (XFetchName(display, under, &window_name) && window_name) {
    const bool match = name == window_name;
    XFree(window_name);
    if (match) return under;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], name);
  if (children) XFree(children);
  return found;
}

// Runs `send` with the X window named `name`.
template <class Send>
std::optional<std::string> with_window(const std::string& name, Send send) {
  // Opens a new display connection for each command. An error is returned only when the display
  // cannot be opened or the window is not found; what send does is not checked.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::string("cannot open the X display");
  const Window window = find_window(display, DefaultRootWindow(display), name);
  std::optional<std::string> error;
  if (!window) {
    error = "no window named " + name;
  } else {
    send(display, window);
    // Waits until the server has processed the sent requests before the connection is closed.
    XSync(display, False);
  }
  XCloseDisplay(display);
  return error;
}

std::optional<std::string> close_window(const std::string& name) {
  return with_window(name, [](Display* display, Window window) {
    // Sends the ICCCM close request: a WM_PROTOCOLS client message whose first 32-bit field is the
    // WM_DELETE_WINDOW atom. Format 32 is needed for data.l.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  });
}

// Real key events through XTEST, as from a keyboard, into the focused window.
std::optional<std::string> type_ctrl_q(const std::string& name) {
  return with_window(name, [](Display* display, Window window) {
    // XTEST key events go to the focused window, so focus is set and synced first. Then Control is
    // pressed, q is pressed and released, and Control is released, which makes a Ctrl+Q chord.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode q = XKeysymToKeycode(display, XK_q);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, q, True, CurrentTime);
    XTestFakeKeyEvent(display, q, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
  });
}

// Reads up to 512 bytes at a time. End of input or a read error stops the main loop, so closing
// stdin ends the process.
gboolean on_stdin(gint fd, GIOCondition, gpointer) {
  static std::string buffered;
  char chunk[512];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) {
    g_main_loop_quit(state.loop);
    return G_SOURCE_REMOVE;
  }
  // A partial line stays in the static buffer until its newline arrives in a later read.
  buffered.append(chunk, static_cast<size_t>(n));
  for (size_t end; (end = buffered.find('\n')) != std::string::npos;) {
    const std::string line = buffered.substr(0, end);
    buffered.erase(0, end + 1);
    // For "menu Quit now" the command is "menu" and the argument is "Quit now". A line with no
    // space is all command with an empty argument.
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "activate") {
      report_result(line, call_item(state.item_path.c_str(), "org.kde.StatusNotifierItem",
                                    "Activate", g_variant_new("(ii)", 0, 0)));
    } else if (command == "menu") {
      report_result(line, choose_menu_item(argument));
    } else if (command == "close") {
      report_result(line, close_window(argument));
    } else if (command == "ctrl-q") {
      report_result(line, type_ctrl_q(argument));
    } else {
      report_result(line, "unknown command");
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Flags are matched anywhere in argv; any other argument is ignored.
int main(int argc, char** argv) {
  bool with_tray = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--without-tray") with_tray = false;
    if (std::string(argv[i]) == "--body-markup") state.body_markup = true;
  }
  GError* error = nullptr;
  state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!state.bus) {
    std::fprintf(stderr, "fake-desktop: no session bus: %s\n", error->message);
    return 1;
  }
  state.loop = g_main_loop_new(nullptr, FALSE);
  // The vtables are static so the pointers handed to GDBus stay valid for as long as the objects
  // are registered.
  static const GDBusInterfaceVTable watcher{on_watcher_call, on_watcher_property, nullptr, {}};
  static const GDBusInterfaceVTable notifications{on_notifications_call, nullptr, nullptr, {}};
  // Must equal the number of serve calls below, or the ready line is never printed.
  state.names_wanted = with_tray ? 2 : 1;
  if (with_tray) serve("org.kde.StatusNotifierWatcher", kWatcherXml, &watcher, "/StatusNotifierWatcher");
  serve("org.freedesktop.Notifications", kNotificationsXml, &notifications,
        "/org/freedesktop/Notifications");
  // Watches file descriptor 0 for commands; everything then runs on this single main loop.
  g_unix_fd_add(0, G_IO_IN, on_stdin, nullptr);
  g_main_loop_run(state.loop);
  return 0;
}
