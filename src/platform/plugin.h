#pragma once
// A shell plug-in: a named group of commands the page calls as "plugin:NAME|COMMAND". Plug-ins
// never check permissions themselves; the host admits each call through the access authority
// before the plug-in sees it.
// GTK stays out of this header so plug-in logic can be tested without a display.
typedef struct _GtkWindow GtkWindow;

#include <functional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"
#include "core/runtime.h"

namespace orvane {

struct PluginContext {
  App& app;
  Runtime& runtime;
  // Window `main`, or null before it exists. UI thread only.
  std::function<GtkWindow*()> main_window;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs `command` of this plug-in and answers through the call's responder (now or later).
  // False when the plug-in has no such command; the call is then left unanswered.
  virtual bool handle(std::string_view command, Call call) = 0;
};

}  // namespace orvane
