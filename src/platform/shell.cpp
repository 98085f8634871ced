#include "platform/shell.h"

#include <gtk/gtk.h>

#include <atomic>
#include <optional>

#include "platform/ipc_guard.h"
#include "platform/main_window.h"
#include "platform/scheme_handler.h"
#include "platform/ui_thread.h"

namespace orvane {
namespace {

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
  std::string run_key = make_run_key();
  std::filesystem::path data_dir = app_dir(g_get_user_data_dir());
  std::filesystem::path cache_dir = app_dir(g_get_user_cache_dir());
  SchemeHandler scheme{std::string(config::kAppOrigin), run_key, context.assets,
                       [this](Call call) { route(std::move(call)); }};

  PluginHost plugins{[](std::string_view key) -> std::optional<std::string> {
    return "Command " + std::string(key) + " not allowed by ACL";
  }};
  GtkApplication* application = nullptr;
  std::optional<MainWindow> window;
  std::atomic<int> exit_status{0};
  std::atomic<bool> restart{false};

  Impl(Shell& shell, ShellContext ctx, ShellOptions opts, Runtime& rt)
      : self(shell), context(std::move(ctx)), options(opts), runtime(rt) {}

  void route(Call call) {
    if (parse_plugin_key(call.name)) {
      plugins.route(std::move(call));
      return;
    }
    const std::string name = call.name;
    const Responder responder = call.responder;
    if (!command_handler || !command_handler(std::move(call))) {
      responder.reject("Command " + name + " not found");
    }
  }

  static void on_activate(GtkApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->window) {
      impl->window->show();
      return;
    }
    impl->window.emplace(impl->application, impl->context, impl->scheme,
                         MainWindowOptions{.data_dir = impl->data_dir,
                                           .cache_dir = impl->cache_dir,
                                           .run_key = impl->run_key,
                                           .automation = impl->options.automation});
    if (impl->setup_step) impl->setup_step(impl->self);
  }
};

Shell::Shell(ShellContext context, ShellOptions options, Runtime& runtime)
    : impl_(std::make_unique<Impl>(*this, std::move(context), options, runtime)) {}

Shell::~Shell() = default;

void Shell::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}

void Shell::set_setup_step(SetupStep step) { impl_->setup_step = std::move(step); }

PluginHost& Shell::plugins() { return impl_->plugins; }

PluginContext Shell::plugin_context() {
  return PluginContext{*this, impl_->runtime, [impl = impl_.get()]() -> GtkWindow* {
                         return impl->window ? impl->window->window() : nullptr;
                       }};
}

int Shell::run(const std::vector<std::string>& args) {
  impl_->application =
      gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(impl_->application, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(impl_->application),
                                       static_cast<int>(args.size()), argv.data());
  impl_->window.reset();
  g_object_unref(impl_->application);
  impl_->application = nullptr;
  return status != 0 ? status : impl_->exit_status.load();
}

bool Shell::restart_requested() const { return impl_->restart.load(); }

void Shell::emit(const std::string& event, const Json& payload) {
  std::string script = "window.__ORVANE_IPC__ && window.__ORVANE_IPC__.emit(" +
                       to_wire(Json(event)) + ", " + to_wire(payload) + ");";
  on_ui_thread([impl = impl_.get(), script = std::move(script)] {
    if (impl->window) impl->window->run_script(script);
  });
}

std::filesystem::path Shell::data_dir() const { return impl_->data_dir; }
std::filesystem::path Shell::cache_dir() const { return impl_->cache_dir; }

void Shell::show_main() {
  if (impl_->window) impl_->window->show();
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
