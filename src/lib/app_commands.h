#pragma once
// Commands about the application itself: window, quit and restart, platform and host name, the
// shared-storage pair of the mobile build, and the media-component check.
#include <string>
#include <string_view>

#include "lib/dispatcher.h"

namespace orvane {

// "{os}-{architecture}" of this build, e.g. "linux-x86_64".
std::string platform_name();
// The host name with any invalid UTF-8 replaced by U+FFFD.
std::string host_name_from(std::string_view raw);

Json app_show(const Call&, CommandContext&);
Json app_quit(const Call&, CommandContext&);
Json app_restart(const Call&, CommandContext&);
Json app_platform(const Call&, CommandContext&);
Json app_hostname(const Call&, CommandContext&);
Json android_storage_request(const Call&, CommandContext&);
Json android_storage_granted(const Call&, CommandContext&);
Task<Json> sysdeps_check(Call, CommandContext&);
Task<Json> sysdeps_install(Call, CommandContext&);

}  // namespace orvane
