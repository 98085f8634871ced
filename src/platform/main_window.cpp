/*
 * Builds the main window and its web view. The view gets a web context with private data and cache
 * directories, and a content manager holding the bridge script, the input-counting script and the
 * editing-keys script. Signals keep top-level browsing on the app's origin, pass http(s)
 * new-window links to a callback, restart input ordering on each committed load and turn close
 * requests into a callback. The start page is loaded only after all of this is wired up.
 */
#include "platform/main_window.h"

#include <sys/stat.h>

#include "core/json.h"
#include "platform/editing_keys.h"
#include "platform/ipc_guard.h"
#include "platform/plugins/opener.h"

namespace orvane {
namespace {

// Defines the page's handle on the shell: the key its calls carry and the entry point for
// events, which arrive as a DOM event "orvane:event". Frozen and non-configurable so page code
// cannot swap it.
std::string bridge_script(const std::string& run_key) {
  // defineProperty with writable and configurable false means page code cannot reassign, delete or
  // redefine `__ORVANE_IPC__` for the rest of this document. Because the script runs at document
  // start, it is in place before any page script.
  return "(() => {\n"
         "  const emit = (event, payload) =>\n"
         "    window.dispatchEvent(new CustomEvent('orvane:event', { detail: { event, payload } }));\n"
         "  Object.defineProperty(window, '__ORVANE_IPC__', {\n"
         "    value: Object.freeze({ key: " + Json(run_key).dump() + ", emit }),\n"
         "    writable: false, enumerable: false, configurable: false,\n"
         "  });\n"
         "})();\n";
}

// The page never leaves the app: only its own origin and the page-made documents of frames
// (about:blank, srcdoc, data: and blob: URLs) load; new windows are never opened: a request for
// one on an http(s) address goes to the opener, any other is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // New-window requests are always ignored. The handler runs only when `new_window_link` yields a
  // link and the callback is set; `data` points at the window's `on_new_window_link_` member.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::optional<std::string> link =
        uri != nullptr ? new_window_web_link(uri) : std::nullopt;
    // The decision is ignored before the callback runs, so no window opens whatever the callback
    // does.
    webkit_policy_decision_ignore(decision);
    const auto& hand_over = *static_cast<std::function<void(const std::string&)>*>(data);
    if (link && hand_over) hand_over(*link);
    return TRUE;
  }
  // Other decision kinds, such as responses, get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A srcdoc frame loads as "about:srcdoc", so the "about:" prefix covers it along with
  // about:blank.
  const bool page_made = g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "data:") ||
                         g_str_has_prefix(uri, "blob:");
  if (!on_origin(uri, config::kAppOrigin) && !page_made) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// An automation session that asks for a view is handed the existing one, so the session drives
// this page instead of a new window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kIdentifier).c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

// The window and the view show the page's background colour until the page paints, instead of
// the toolkit's grey (the view's default is white, the window's the theme's).
void paint_background(GtkWidget* window, WebKitWebView* view, std::string_view colour) {
  const std::string spec(colour);
  GdkRGBA rgba{};
  // If the colour cannot be parsed, both defaults stay as they are.
  if (!gdk_rgba_parse(&rgba, spec.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string css = "window { background-color: " + spec + "; }";
  // The CSS goes only to this window's style context, at application priority, which ranks above
  // the theme.
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void ensure_private_dir(const std::filesystem::path& dir) {
  // Errors are ignored, and chmod's result is not checked. chmod tightens the leaf directory even
  // when it already existed; parent directories that were created keep their default mode.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  ::chmod(dir.c_str(), 0700);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application, const ShellContext& context,
                       SchemeHandler& scheme, const MainWindowOptions& options)
    : on_close_request_(options.on_close_request),
      on_automation_end_(options.on_automation_end),
      on_new_window_link_(options.on_new_window_link),
      on_page_load_started_(options.on_page_load_started) {
  const config::WindowConfig& cfg = context.main_window;
  WebKitWebContext* web_context = make_web_context(scheme, options);
  WebKitUserContentManager* content = make_content_manager(options.run_key);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
      nullptr));
  if (options.automation) {
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started),
                     web_view_);
  }
  // The view was built with these objects, so the local references are dropped here.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy),
                   &on_new_window_link_);
  g_signal_connect(web_view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     if (event == WEBKIT_LOAD_STARTED && window->on_page_load_started_)
                       window->on_page_load_started_();
                     // A committed load is a new document whose counts start at zero. Held input
                     // is flushed to the view and the counting starts over.
                     if (event == WEBKIT_LOAD_COMMITTED) window->input_order_->restart();
                   }),
                   this);
  if (options.automation) {
    g_signal_connect(web_view_, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* window = static_cast<MainWindow*>(self);
                       if (window->on_automation_end_) window->on_automation_end_();
                     }),
                     this);
  }
  scheme.set_page_view(web_view_);
  const std::string start = std::string(config::kAppOrigin) + "/";
  // The load-changed handler above uses `input_order_`. It is only set here, but the first load
  // starts at the end of the constructor, so it exists by the first event.
  input_order_ = std::make_unique<PageInputOrder>(web_view_);
  // When the page process ends, its counts are gone too. Input ordering restarts before
  // `on_page_ended` runs.
  recovery_ = std::make_unique<PageRecovery>(
      web_view_, start, [this, page_ended = options.on_page_ended] {
        input_order_->restart();
        if (page_ended) page_ended();
      });

  window_ = GTK_WINDOW(gtk_application_window_new(application));
  paint_background(GTK_WIDGET(window_), web_view_, cfg.background);
  gtk_window_set_title(window_, std::string(cfg.title).c_str());
  gtk_window_set_default_size(window_, cfg.width, cfg.height);
  GdkGeometry geometry{};
  geometry.min_width = cfg.min_width;
  geometry.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (options.icon) gtk_window_set_default_icon(options.icon);
  // A close request never destroys the window; what happens instead is the handler's choice.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* window = static_cast<MainWindow*>(self);
                     if (window->on_close_request_) window->on_close_request_();
                     // Returning TRUE stops the default handler, which would destroy the window.
                     return TRUE;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show_all(GTK_WIDGET(window_));

  // The load comes last so that every handler, the input ordering and the shown window are in
  // place before the first load event.
  webkit_web_view_load_uri(web_view_, start.c_str());
}

WebKitWebContext* MainWindow::make_web_context(SchemeHandler& scheme,
                                               const MainWindowOptions& options) {
  // Both directories are created and set to mode 0700 before WebKit is given paths below them.
  ensure_private_dir(options.data_dir);
  ensure_private_dir(options.cache_dir);
  const std::string web_data = (options.data_dir / "webview").string();
  const std::string web_cache = (options.cache_dir / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  scheme.register_with(web_context, std::string(config::kAppScheme).c_str());
  // Automation is allowed only when the option is set, matching the view's
  // "is-controlled-by-automation" property.
  if (options.automation) webkit_web_context_set_automation_allowed(web_context, TRUE);
  return web_context;
}

WebKitUserContentManager* MainWindow::make_content_manager(const std::string& run_key) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Because the bridge is injected into the top frame only, frames never see the key, so their
  // requests fail `refuse_ipc_request`.
  WebKitUserScript* bridge = webkit_user_script_new(
      bridge_script(run_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // Each script is added and then released. The bridge is added first.
  for (WebKitUserScript* script : {PageInputOrder::counting_script(), editing_keys_script()}) {
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  return content;
}

bool MainWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool MainWindow::focused() const { return gtk_window_is_active(window_); }

void MainWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

void MainWindow::unminimize() { gtk_window_deiconify(window_); }

void MainWindow::focus() {
  // Presenting raises the window and asks the window manager for the focus; the time of the event
  // that led here, when there is one, keeps focus-stealing prevention from refusing it.
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void MainWindow::minimize() { gtk_window_iconify(window_); }

void MainWindow::run_script(const std::string& script) {
  // The script length is passed explicitly. With no world, cancellable or callback, the result and
  // any error are discarded.
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace orvane
