#pragma once
#include <span>
#include <string>
#include <vector>

#include "platform/shell_context.h"

namespace orvane {

// Builds the shell context from the build's constants and the embedded front end.
ShellContext inner(std::span<const EmbeddedAsset> assets);

// Starts the application and runs it until it exits; answers the process's exit status. The
// flag "--automation" (tests only) lets WebKitWebDriver drive the window.
int run(std::vector<std::string> args);

}  // namespace orvane
