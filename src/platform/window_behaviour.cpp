/*
 * Carries out the decisions for window `main` through the Hooks; every action that touches the
 * window fetches it first and does nothing while none exists.
 */
#include "platform/window_behaviour.h"

namespace orvane {

void WindowBehaviour::close_requested() {
  WindowControl* window = hooks_.main_window();
  if (!window) return;
  if (!hooks_.tray_shown()) {
    window->minimize();
    return;
  }
  window->hide();
  // exchange returns the previous value, so only the first hide in the process, on any thread,
  // shows the hint.
  if (hide_hint_shown_.exchange(true)) return;
  hooks_.show_close_hint();
}

void WindowBehaviour::tray_clicked() {
  WindowControl* window = hooks_.main_window();
  if (!window) return;
  if (!window->visible() || !window->focused()) {
    show_main();
    return;
  }
  window->hide();
}

void WindowBehaviour::tray_menu_chosen(std::string_view item) {
  if (item == kTrayShowItem) {
    show_main();
  } else if (item == kTrayQuitItem) {
    hooks_.quit();
  }
}

void WindowBehaviour::show_main() {
  WindowControl* window = hooks_.main_window();
  if (!window) return;
  window->show();
  window->unminimize();
  window->focus();
}

}  // namespace orvane
