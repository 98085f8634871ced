/*
 * Answers the window plug-in's four commands at once through answer_now and returns false for any
 * other command; each checks that the label is the main window's, then reads a flag from the
 * WindowAccess or switches full screen.
 */
#include "platform/plugins/window.h"

#include "config/shell_config.h"
#include "core/args.h"
#include "platform/plugins/plugin_support.h"

namespace orvane {

bool WindowPlugin::handle(std::string_view command, Call call) {
  if (command != "is_visible" && command != "is_focused" && command != "is_minimized" &&
      command != "set_fullscreen") {
    return false;
  }
  answer_now(call.responder, [&]() -> Json {
    const Args args(command, call.args);
    const auto label = args.required<std::string>("label");
    if (label != config::kMainWindow.label) throw CommandError("Pencere bulunamadı: " + label);
    if (command == "is_visible") return window_->visible();
    if (command == "is_focused") return window_->focused();
    if (command == "is_minimized") return window_->minimized();
    // Only set_fullscreen reaches here; it also needs a boolean `value` and answers null.
    window_->set_fullscreen(args.required<bool>("value"));
    return nullptr;
  });
  return true;
}

}  // namespace orvane
