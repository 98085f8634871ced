/*
 * Runs the GTK application that hosts the page and routes its calls. Shell forwards to Impl, which
 * owns the window, tray, plug-in host, scheme handler and the handlers set by the caller. run
 * creates the GtkApplication and wires its startup, command-line and activate signals. The first
 * launch calls the launch handler, then start builds the window and tray and runs the setup step;
 * later launches only bring the window forward. exit records a status and quits on the UI thread,
 * after which run tears everything down and returns that status.
 */
#include "platform/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>

#include "platform/access_authority.h"
#include "platform/app_icon.h"
#include "platform/desktop_notification.h"
#include "platform/gtk_clipboard.h"
#include "platform/ipc_guard.h"
#include "platform/main_window.h"
#include "platform/scheme_handler.h"
#include "platform/tray.h"
#include "platform/ui_thread.h"
#include "platform/window_behaviour.h"

namespace orvane {
namespace {

// The result is the given base folder joined with the application identifier, used for both the
// data and cache folders.
std::filesystem::path app_dir(const char* base) {
  return std::filesystem::path(base) / std::string(config::kIdentifier);
}

}  // namespace

struct Shell::Impl {
  Shell& self;
  ShellContext context;
  ShellOptions options;
  Runtime& runtime;
  CommandHandler command_handler;
  SetupStep setup_step;
  LaunchHandler launch_handler;
  std::function<void()> page_load_handler;
  std::function<void()> page_ended_handler;
  std::string run_key = make_run_key();
  std::filesystem::path data_dir = app_dir(g_get_user_data_dir());
  std::filesystem::path cache_dir = app_dir(g_get_user_cache_dir());
  // Members are initialised in declaration order. The scheme handler reads run_key and context, so
  // both must stay declared above it.
  SchemeHandler scheme{std::string(config::kAppOrigin), run_key, context.assets,
                       [this](Call call) { route(std::move(call)); }};

  // The scheme handler serves only window `main`'s web view, and only while it shows a page of
  // the app's origin, so every plug-in call that gets here comes from that caller.
  PluginHost plugins{[](std::string_view key) {
    // Every plug-in key is judged as coming from the main window's local origin.
    return shell_access_authority().refuse(
        key, Caller{.window_label = config::kMainWindow.label, .local_origin = true});
  }};
  GtkApplication* application = nullptr;
  GdkPixbuf* icon = nullptr;
  // Empty until start runs, which is how launched tells the first launch from later ones. It is
  // reset again when run ends.
  std::optional<MainWindow> window;
  std::unique_ptr<Tray> tray;
  // These hooks capture `this`, and main_window answers null before start and after run has reset
  // the window.
  WindowBehaviour behaviour{WindowBehaviour::Hooks{
      .main_window = [this]() -> WindowControl* { return window ? &*window : nullptr; },
      .tray_shown = [this] { return tray && tray->shown(); },
      .show_close_hint =
          [] {
            send_desktop_notification(std::string(config::kDisplayName),
                                      std::string(kCloseHintTitle), std::string(kCloseHintBody));
          },
      .quit = [this] { self.exit(0); },
  }};
  GtkSystemClipboard clipboard;
  // Atomic because exit and restart may be called off the UI thread while run reads the value
  // after the loop.
  std::atomic<int> exit_status{0};
  std::atomic<bool> restart{false};

  Impl(Shell& shell, ShellContext ctx, ShellOptions opts, Runtime& rt)
      : self(shell), context(std::move(ctx)), options(opts), runtime(rt) {}

  void route(Call call) {
    if (parse_plugin_key(call.name)) {
      plugins.route(std::move(call));
      return;
    }
    // The name and responder are copied first, because `call` is moved into the handler. A missing
    // handler, or one that answers false, gets the not-found rejection.
    const std::string name = call.name;
    const Responder responder = call.responder;
    if (!command_handler || !command_handler(std::move(call))) {
      responder.reject("Command " + name + " not found");
    }
  }

  // Primary instance only, before the first launch is handled: the application-wide ways to quit
  // (the application menu's Quit, the session's end signals).
  static void on_startup(GApplication* app, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                       static_cast<Impl*>(data)->self.exit(0);
                     }),
                     impl);
    // The action map keeps its own reference, so the local one is released right away. The action
    // is reachable as "app.quit".
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);
    // No key is bound to quitting: Ctrl+Q belongs to the page (a terminal's XON, an editor's
    // key), and a key that ends every session and drops typed text at once is pressed by mistake.
    for (int signal : {SIGTERM, SIGINT}) {
      // Returning G_SOURCE_CONTINUE keeps the handler installed, so each later signal calls exit
      // again.
      g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->self.exit(0);
        return G_SOURCE_CONTINUE;
      }, impl);
    }
  }

  // Every launch: this process's own and, in the running instance, each later one.
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    // Starting at 1 skips the program name. The arguments are copied before the GLib array is
    // freed.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    impl->launched(args);
    // 0 is the status that this invocation reports back to the launching process.
    return 0;
  }

  // Activation without arguments (D-Bus activation, `gapplication launch`).
  static void on_activate(GApplication*, gpointer data) { static_cast<Impl*>(data)->launched({}); }

  void launched(const std::vector<std::string>& args) {
    if (window) {
      // A later launch only brings the window forward; its arguments go to the launch handler.
      behaviour.show_main();
      if (launch_handler) launch_handler(args);
      return;
    }
    // The first launch's arguments are handled before the page exists, so it finds them at once.
    if (launch_handler) launch_handler(args);
    start();
  }

  void start() {
    // Impl owns the icon reference: the window and tray get the pointer, and run unreferences it
    // after both are gone.
    icon = decode_app_icon(context.default_icon_png);
    window.emplace(application, context, scheme,
                   MainWindowOptions{.data_dir = data_dir,
                                     .cache_dir = cache_dir,
                                     .run_key = run_key,
                                     .automation = options.automation,
                                     .icon = icon,
                                     .on_close_request = [this] { behaviour.close_requested(); },
                                     .on_automation_end = [this] { self.exit(0); },
                                     .on_new_window_link =
                                         [this](const std::string& url) {
                                           // Through the opener's own checks, as the page's call.
                                           route(Call{.name = "plugin:opener|open_url",
                                                      .args = Json{{"url", url}},
                                                      .responder = Responder([](Answer) {})});
                                         },
                                     .on_page_load_started =
                                         [this] {
                                           if (page_load_handler) page_load_handler();
                                         },
                                     .on_page_ended =
                                         [this] {
                                           if (page_ended_handler) page_ended_handler();
                                         }});
    // If building the tray throws, start-up ends with status 1 and the setup step never runs, even
    // though the window already exists.
    try {
      tray = std::make_unique<Tray>(
          g_application_get_dbus_connection(G_APPLICATION(application)),
          // Tray hosts key their per-item settings by this id, so it names the application.
          TraySpec{.id = std::string(config::kIdentifier),
                   .tooltip = std::string(config::kDisplayName),
                   .icon = icon,
                   .menu = {{std::string(kTrayShowItem), std::string(kTrayShowLabel)},
                            {std::string(kTrayQuitItem), std::string(kTrayQuitLabel)}}},
          Tray::Handlers{
              .clicked = [this] { behaviour.tray_clicked(); },
              .menu_chosen = [this](const std::string& id) { behaviour.tray_menu_chosen(id); },
          });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "start-up failed: %s\n", e.what());
      self.exit(1);
      return;
    }
    // The setup step runs only once both window and tray exist.
    if (setup_step) setup_step(self);
  }
};

Shell::Shell(ShellContext context, ShellOptions options, Runtime& runtime)
    : impl_(std::make_unique<Impl>(*this, std::move(context), options, runtime)) {}

Shell::~Shell() = default;

void Shell::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}

void Shell::set_setup_step(SetupStep step) { impl_->setup_step = std::move(step); }

void Shell::set_launch_handler(LaunchHandler handler) {
  impl_->launch_handler = std::move(handler);
}

void Shell::set_page_load_handler(std::function<void()> handler) {
  impl_->page_load_handler = std::move(handler);
}

void Shell::set_page_ended_handler(std::function<void()> handler) {
  impl_->page_ended_handler = std::move(handler);
}

PluginHost& Shell::plugins() { return impl_->plugins; }

PluginContext Shell::plugin_context() {
  // The lambda holds the raw Impl pointer and answers null while no window exists.
  return PluginContext{*this, impl_->runtime, [impl = impl_.get()]() -> GtkWindow* {
                         return impl->window ? impl->window->window() : nullptr;
                       }};
}

int Shell::run(const std::vector<std::string>& args) {
  // With G_APPLICATION_HANDLES_COMMAND_LINE, every launch's arguments reach the primary instance
  // through "command-line", including those of later processes.
  impl_->application = gtk_application_new(std::string(config::kIdentifier).c_str(),
                                           G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl_->application, "startup", G_CALLBACK(Impl::on_startup), impl_.get());
  g_signal_connect(impl_->application, "command-line", G_CALLBACK(Impl::on_command_line),
                   impl_.get());
  g_signal_connect(impl_->application, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  std::vector<char*> argv;
  // g_application_run needs a null-terminated argv. The pointers stay valid because `args`
  // outlives the call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // This blocks until the application quits.
  const int status = g_application_run(G_APPLICATION(impl_->application),
                                       static_cast<int>(args.size()), argv.data());
  // Nothing serves the clipboard any more: callers waiting for it give up now.
  impl_->clipboard.close();
  // Teardown goes tray, then window, then the icon they used, then the application.
  impl_->tray.reset();
  impl_->window.reset();
  if (impl_->icon) g_object_unref(impl_->icon);
  impl_->icon = nullptr;
  g_object_unref(impl_->application);
  impl_->application = nullptr;
  // A non-zero status from GLib takes precedence; otherwise the value stored by exit is returned
  // (1 after a tray failure, for example).
  return status != 0 ? status : impl_->exit_status.load();
}

bool Shell::restart_requested() const { return impl_->restart.load(); }

void Shell::emit(const std::string& event, const Json& payload) {
  emit_wire(event, to_wire(payload));
}

void Shell::emit_wire(const std::string& event, std::string payload) {
  // The event name goes through to_wire just as the payload does. The script does nothing on a
  // page that has no __ORVANE_IPC__ object.
  std::string script = "window.__ORVANE_IPC__ && window.__ORVANE_IPC__.emit(" +
                       to_wire(Json(event)) + ", " + std::move(payload) + ");";
  // The script runs on the UI thread and is dropped when no window exists at that moment.
  on_ui_thread([impl = impl_.get(), script = std::move(script)] {
    if (impl->window) impl->window->run_script(script);
  });
}

std::filesystem::path Shell::data_dir() const { return impl_->data_dir; }
std::filesystem::path Shell::cache_dir() const { return impl_->cache_dir; }

Clipboard& Shell::clipboard() { return impl_->clipboard; }

void Shell::show_main() { impl_->behaviour.show_main(); }

void Shell::exit(int status) {
  // The status is stored before the quit is queued, and a later call overwrites an earlier status.
  impl_->exit_status = status;
  on_ui_thread([impl = impl_.get()] {
    // application is null once run has finished, so a quit queued after that does nothing.
    if (impl->application) g_application_quit(G_APPLICATION(impl->application));
  });
}

void Shell::restart() {
  // The flag is set before quitting, so a caller that checks restart_requested after run returns
  // sees it.
  impl_->restart = true;
  exit(0);
}

}  // namespace orvane
