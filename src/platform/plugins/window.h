#pragma once
// "plugin:window|…": what the page may ask of its own window: whether it is visible, focused or
// minimised, and switching full screen. Only window `main` exists.
//
// Commands: is_visible, is_focused, is_minimized {label} → flag; set_fullscreen {label, value}.
#include <memory>

#include "platform/plugin.h"

namespace orvane {

// The state of window `main`; UI thread only. Throws CommandError while the window does not exist.
class WindowAccess {
 public:
  virtual ~WindowAccess() = default;
  virtual bool visible() = 0;
  virtual bool focused() = 0;
  virtual bool minimized() = 0;
  virtual void set_fullscreen(bool on) = 0;
};

class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(std::unique_ptr<WindowAccess> window) : window_(std::move(window)) {}

  std::string_view name() const override { return "window"; }
  bool handle(std::string_view command, Call call) override;

 private:
  std::unique_ptr<WindowAccess> window_;
};

}  // namespace orvane
