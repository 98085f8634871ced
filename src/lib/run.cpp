#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "config/updater_config.h"
#include "core/runtime.h"
#include "lib/app_commands.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "platform/plugins/deep_link.h"
#include "platform/plugins/http/http_plugin.h"
#include "platform/plugins/shell_plugins.h"
#include "platform/plugins/updater/updater_plugin.h"
#include "platform/scopes/url_scope.h"
#include "platform/shell.h"
#include "upload/upload_commands.h"

namespace orvane {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Builds the context on a thread with an 8 MiB stack and waits for it.
ShellContext build_context_on_large_stack(std::span<const EmbeddedAsset> assets) {
  struct Job {
    std::span<const EmbeddedAsset> assets;
    std::optional<ShellContext> context;
    std::string error;
  } job{assets, std::nullopt, {}};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->context = inner(job->assets);
        } catch (const std::exception& e) {
          job->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the shell context failed while it was being created: %s\n",
                 job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

// The path this process was started from, read before anything could replace the file there.
std::filesystem::path running_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : path;
}

// Replaces this process with the program at `executable` (a fresh copy, or the installed update)
// and the same arguments.
[[noreturn]] void exec_self(const std::filesystem::path& executable,
                            const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  std::perror("restart failed");
  std::exit(1);
}

}  // namespace

ShellContext inner(std::span<const EmbeddedAsset> assets) {
  return ShellContext{
      .main_window = config::kMainWindow,
      .assets = assets,
      .default_icon_png = embedded_icon_png(),
      .package = {std::string(config::kDisplayName), std::string(config::kVersion)},
  };
}

int run(std::vector<std::string> args) {
  const std::vector<std::string> original_args = args;
  ShellOptions options;
  if (auto it = std::find(args.begin(), args.end(), "--automation"); it != args.end()) {
    options.automation = true;
    args.erase(it);
  }

  const std::filesystem::path executable = running_executable();
  Runtime runtime;
  Shell shell(build_context_on_large_stack(embedded_assets()), options, runtime);

  // Plug-ins, in the order they are consulted; single-instance handling is the shell's own.
  shell.plugins().add(std::make_unique<updater::UpdaterPlugin>(
      shell.plugin_context(),
      updater::UpdaterSettings{.endpoint = std::string(config::kUpdateEndpoint),
                               .public_key = std::string(config::kUpdatePublicKey),
                               .current_version = std::string(config::kVersion),
                               .platform = platform_name(),
                               .install_dir = executable.parent_path(),
                               .download_dir = shell.cache_dir() / "updates"}));
  auto deep_links = std::make_unique<DeepLinkPlugin>(
      shell, std::vector<std::string>{std::string(config::kDeepLinkScheme)});
  shell.set_launch_handler([links = deep_links.get()](const std::vector<std::string>& launch) {
    links->launched(launch);
  });
  shell.set_page_load_handler([links = deep_links.get()] { links->page_load_started(); });
  shell.plugins().add(std::move(deep_links));
  shell.plugins().add(std::make_unique<HttpPlugin>(
      [](std::string_view url) { return refuse_fetch_url(url); }));
  add_shell_plugins(shell.plugins(), shell.plugin_context());
  std::unique_ptr<ManagedStates> states;
  std::unique_ptr<Dispatcher> dispatcher;

  // Runs once the window exists: the states come into being before the first command is served.
  shell.set_setup_step([&](App& app) {
    states = std::make_unique<ManagedStates>();
    dispatcher = std::make_unique<Dispatcher>(command_table(),
                                              CommandContext{app, *states, runtime});
    runtime.spawn(remove_abandoned_uploads(runtime, app.cache_dir()));
  });
  shell.set_command_handler(
      [&](Call call) { return dispatcher && dispatcher->dispatch(std::move(call)); });
  // The sessions a page held die with its process: the page that comes back knows none of them
  // and could neither reach nor close them. They end as at sign-out; the user stays signed in.
  shell.set_page_ended_handler([&] {
    if (dispatcher)
      dispatcher->dispatch(Call{.name = "app_end_sessions", .args = Json::object(), .body = {},
                                .headers = {}, .responder = Responder([](Answer) {})});
  });

  const int status = shell.run(args);
  runtime.stop();
  if (shell.restart_requested()) exec_self(executable, original_args);
  return status;
}

}  // namespace orvane
