#pragma once
// The shell's own plug-ins, ready to serve the page: app, path, store, fs, dialog, opener,
// notification, window, process and resources.
#include "platform/plugin_host.h"

namespace orvane {

void add_shell_plugins(PluginHost& host, const PluginContext& context);

}  // namespace orvane
