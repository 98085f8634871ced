#pragma once
// Whether this machine can play the page's audio and video, and how to fix it when it cannot.
// On Linux the page plays media through WebKitGTK, which builds GStreamer pipelines; missing
// elements are reported as the distribution packages that provide them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sysdeps/os_release.h"
#include "sysdeps/process.h"

namespace orvane::sysdeps {

// Answers whether a GStreamer element (by factory name) is available.
using Probe = std::function<bool(std::string_view element)>;

struct SysDeps {
  bool ok = true;                            // nothing missing
  std::vector<std::string> missing;          // packages to install, each once, in a fixed order
  std::string distro;                        // os-release ID, else first ID_LIKE, else "linux"
  std::optional<std::string> install_cmd;    // command the user may run by hand
  bool can_install = false;                  // install() can do it from inside the app

  bool operator==(const SysDeps&) const = default;
};

// {"ok","missing","distro","install_cmd","can_install"} in that order.
Json to_json(const SysDeps& deps);

// Probes every element media playback needs. `missing` uses the package names of the
// distribution family (Debian's where the family is unknown); install_cmd is null when nothing
// is missing or the family's package manager is unknown; can_install needs a Debian-family
// system and pkexec.
SysDeps check(const Probe& probe, const OsRelease& os, bool pkexec_available);

// Installs deps.missing with `pkexec apt-get install -y …`, waiting for it to finish.
// Throws CommandError "Bu platformda gerekmiyor" when !deps.can_install, and
// "Kurulum başarısız: {reason}" when the installer cannot start or exits non-zero.
void install(const SysDeps& deps, const CommandRunner& run);

// check() on this machine: /etc/os-release, the GStreamer registry and PATH.
SysDeps check_system();

// install(check_system(), run_command): blocks until the installer is done.
void install_system();

}  // namespace orvane::sysdeps
