#include "platform/shell.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <iostream>

#include "core/text.h"
#include "platform/ipc_guard.h"

namespace orvane {
namespace {

constexpr std::string_view kEventDomName = "orvane:event";

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Runs `fn` on the UI thread at its next iteration, from any thread.
void on_ui_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string read_all(GInputStream* stream) {
  std::string out;
  if (stream == nullptr) return out;
  char buffer[64 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, int status, std::string body,
            const std::string& content_type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_json(WebKitURISchemeRequest* request, int status, const Json& value) {
  finish(request, status, to_wire(value), "application/json");
}

std::filesystem::path app_dir(const char* base) {
  return std::filesystem::path(base) / std::string(config::kIdentifier);
}

void ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  ::chmod(dir.c_str(), 0700);
}

}  // namespace

struct Shell::Impl {
  Shell& self;
  ShellContext context;
  ShellOptions options;
  CommandHandler command_handler;
  SetupStep setup_step;
  std::string run_key = make_run_key();
  std::filesystem::path data_dir = app_dir(g_get_user_data_dir());
  std::filesystem::path cache_dir = app_dir(g_get_user_cache_dir());

  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  std::atomic<int> exit_status{0};
  std::atomic<bool> restart{false};

  Impl(Shell& shell, ShellContext ctx, ShellOptions opts)
      : self(shell), context(std::move(ctx)), options(opts) {}

  std::string app_origin() const { return std::string(config::kAppOrigin); }

  // --- the app's URI scheme --------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    if (auto command = ipc_command_from_path(path)) {
      impl->handle_ipc(request, std::move(*command));
    } else {
      impl->serve_asset(request, path);
    }
  }

  void serve_asset(WebKitURISchemeRequest* request, const std::string& path) {
    auto asset = lookup_asset(context.assets, path);
    if (!asset) {
      finish(request, 404, "not found", "text/plain");
      return;
    }
    finish(request, 200, std::move(asset->body), asset->mime_type);
  }

  void handle_ipc(WebKitURISchemeRequest* request, std::string command) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [&](const char* name) -> std::optional<std::string_view> {
      const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
      if (value == nullptr) return std::nullopt;
      return std::string_view(value);
    };
    WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
    const char* page_uri = requester == web_view ? webkit_web_view_get_uri(web_view) : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    IpcRequestFacts facts{
        .method = method ? method : "",
        .page_uri = page_uri ? page_uri : "",
        .origin_header = header("Origin"),
        .key_header = header("X-Orvane-Key"),
    };
    if (auto reason = refuse_ipc_request(facts, app_origin(), run_key)) {
      finish_json(request, 403, "IPC isteği reddedildi: " + *reason);
      return;
    }

    g_object_ref(request);
    Call call{.name = std::move(command),
              .args = Json::object(),
              .body = {},
              .headers = {},
              .responder = Responder([request](Answer answer) {
                on_ui_thread([request, answer = std::move(answer)] {
                  finish_json(request, answer.ok ? 200 : 400, answer.value);
                  g_object_unref(request);
                });
              })};
    if (headers) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer data) {
            std::string key(name);
            for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
            (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
          },
          &call.headers);
    }
    std::string body = read_all(webkit_uri_scheme_request_get_http_body(request));
    const auto content_type = header("Content-Type");
    if (content_type && content_type->starts_with("application/json")) {
      call.args = Json::parse(body, nullptr, false);
      if (call.args.is_discarded()) {
        call.responder.reject("Geçersiz istek: argümanlar JSON değil");
        return;
      }
    } else {
      call.body.assign(body.begin(), body.end());
    }

    const std::string name = call.name;
    const Responder responder = call.responder;
    if (!command_handler || !command_handler(std::move(call))) {
      responder.reject("Command " + name + " not found");
    }
  }

  // --- window and web view ---------------------------------------------------------------

  std::string bridge_script() const {
    // Defines the page's handle on the shell: the key its calls carry and the entry point for
    // events. Frozen and non-configurable so page code cannot swap it.
    return "(() => {\n"
           "  const emit = (event, payload) => window.dispatchEvent(new CustomEvent(" +
           Json(std::string(kEventDomName)).dump() +
           ", { detail: { event, payload } }));\n"
           "  Object.defineProperty(window, '__ORVANE_IPC__', {\n"
           "    value: Object.freeze({ key: " + Json(run_key).dump() + ", emit }),\n"
           "    writable: false, enumerable: false, configurable: false,\n"
           "  });\n"
           "})();\n";
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(target);
    // The page never leaves the app: only its own origin and the page-made documents of frames
    // (about:blank, srcdoc, data: and blob: URLs) load.
    const std::string origin = impl->app_origin();
    const bool own = uri.rfind(origin, 0) == 0 &&
                     (uri.size() == origin.size() || uri[origin.size()] == '/');
    const bool page_made = g_str_has_prefix(uri.c_str(), "about:") ||
                           g_str_has_prefix(uri.c_str(), "data:") ||
                           g_str_has_prefix(uri.c_str(), "blob:");
    if (!own && !page_made) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->web_view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kIdentifier).c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  WebKitWebContext* make_web_context() {
    ensure_private_dir(data_dir);
    ensure_private_dir(cache_dir);
    const std::string web_data = (data_dir / "webview").string();
    const std::string web_cache = (cache_dir / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(),
        nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    const std::string scheme(config::kAppScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return web_context;
  }

  void create_main_window() {
    const config::WindowConfig& cfg = context.main_window;
    WebKitWebContext* web_context = make_web_context();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new(
        bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);

    web_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
        "settings", settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
        nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);

    window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), std::string(cfg.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
    GdkGeometry geometry{};
    geometry.min_width = cfg.min_width;
    geometry.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = load_default_icon()) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
    gtk_widget_show_all(window);

    const std::string start = std::string(config::kAppOrigin) + "/";
    webkit_web_view_load_uri(web_view, start.c_str());
  }

  GdkPixbuf* load_default_icon() const {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, context.default_icon_png.data(),
                                context.default_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      icon = gdk_pixbuf_loader_get_pixbuf(loader);
      if (icon) g_object_ref(icon);
    }
    g_object_unref(loader);
    return icon;
  }

  static void on_activate(GtkApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->window != nullptr) {
      impl->self.show_main();
      return;
    }
    impl->create_main_window();
    if (impl->setup_step) impl->setup_step(impl->self);
  }
};

Shell::Shell(ShellContext context, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(context), options)) {}

Shell::~Shell() = default;

void Shell::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}

void Shell::set_setup_step(SetupStep step) { impl_->setup_step = std::move(step); }

int Shell::run(const std::vector<std::string>& args) {
  impl_->application =
      gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(impl_->application, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(impl_->application),
                                       static_cast<int>(args.size()), argv.data());
  g_object_unref(impl_->application);
  impl_->application = nullptr;
  return status != 0 ? status : impl_->exit_status.load();
}

bool Shell::restart_requested() const { return impl_->restart.load(); }

void Shell::emit(const std::string& event, const Json& payload) {
  std::string script = "window.__ORVANE_IPC__ && window.__ORVANE_IPC__.emit(" +
                       to_wire(Json(event)) + ", " + to_wire(payload) + ");";
  on_ui_thread([impl = impl_.get(), script = std::move(script)] {
    if (impl->web_view == nullptr) return;
    webkit_web_view_evaluate_javascript(impl->web_view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

std::filesystem::path Shell::data_dir() const { return impl_->data_dir; }
std::filesystem::path Shell::cache_dir() const { return impl_->cache_dir; }

void Shell::show_main() {
  if (impl_->window == nullptr) return;
  GtkWindow* window = GTK_WINDOW(impl_->window);
  gtk_widget_show(impl_->window);
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

void Shell::exit(int status) {
  impl_->exit_status = status;
  on_ui_thread([impl = impl_.get()] {
    if (impl->application) g_application_quit(G_APPLICATION(impl->application));
  });
}

void Shell::restart() {
  impl_->restart = true;
  exit(0);
}

}  // namespace orvane
