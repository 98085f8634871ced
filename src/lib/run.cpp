#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/runtime.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/managed_states.h"
#include "platform/shell.h"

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

// Replaces this process with a fresh copy of the same executable and arguments.
[[noreturn]] void exec_self(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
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

  Runtime runtime;
  Shell shell(build_context_on_large_stack(embedded_assets()), options, runtime);
  std::unique_ptr<ManagedStates> states;
  std::unique_ptr<Dispatcher> dispatcher;

  // Runs once the window exists: the states come into being before the first command is served.
  shell.set_setup_step([&](App& app) {
    states = std::make_unique<ManagedStates>();
    dispatcher = std::make_unique<Dispatcher>(command_table(),
                                              CommandContext{app, *states, runtime});
  });
  shell.set_command_handler(
      [&](Call call) { return dispatcher && dispatcher->dispatch(std::move(call)); });

  const int status = shell.run(args);
  runtime.stop();
  if (shell.restart_requested()) exec_self(original_args);
  return status;
}

}  // namespace orvane
