#pragma once
// The Linux desktop shell: a GtkApplication with window `main`, whose web view shows the front
// end from the app's own URI scheme and talks to the back end over that scheme.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/call.h"
#include "core/runtime.h"
#include "platform/plugin_host.h"
#include "platform/shell_context.h"

namespace orvane {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window. Only the test suite starts the program this way.
  bool automation = false;
};

class Shell final : public App {
 public:
  // Handles one page call; false when no command of that name exists.
  using CommandHandler = std::function<bool(Call)>;
  using SetupStep = std::function<void(App&)>;
  // Receives the arguments (without the program name) of every launch: the first one's and, on
  // the UI thread of the running instance, those of each later launch that was handed over to it.
  using LaunchHandler = std::function<void(const std::vector<std::string>& args)>;

  Shell(ShellContext context, ShellOptions options, Runtime& runtime);
  ~Shell() override;

  void set_command_handler(CommandHandler handler);
  void set_setup_step(SetupStep step);
  void set_launch_handler(LaunchHandler handler);
  // Runs on the UI thread whenever a new document starts loading in the main window.
  void set_page_load_handler(std::function<void()> handler);
  // Runs on the UI thread whenever the page's process ended (it is then loaded again).
  void set_page_ended_handler(std::function<void()> handler);

  // Plug-in calls ("plugin:NAME|COMMAND") go here, before the command handler sees any call.
  PluginHost& plugins();
  PluginContext plugin_context();

  // Runs the event loop until the application exits; answers the exit status. Only one instance
  // runs per session: a later launch hands its arguments to the running one, which brings its
  // window forward, and then ends with status 0.
  int run(const std::vector<std::string>& args);
  bool restart_requested() const;

  // App
  void emit(const std::string& event, const Json& payload) override;
  void emit_wire(const std::string& event, std::string payload) override;
  std::filesystem::path data_dir() const override;
  std::filesystem::path cache_dir() const override;
  void show_main() override;
  void exit(int status) override;
  void restart() override;
  Clipboard& clipboard() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
