#pragma once
// Everything the shell must know before any window exists. Built once at start-up and read-only
// from then on.
#include <span>
#include <string>

#include "config/shell_config.h"
#include "platform/assets.h"

namespace orvane {

struct PackageInfo {
  std::string name;
  std::string version;
};

struct ShellContext {
  config::WindowConfig main_window;
  std::span<const EmbeddedAsset> assets;
  std::span<const unsigned char> default_icon_png;  // 32x32, RGBA once decoded
  PackageInfo package;
};

}  // namespace orvane
