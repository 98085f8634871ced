#include "lib/app_commands.h"

#include <limits.h>
#include <unistd.h>

#include "core/text.h"
#include "sysdeps/sysdeps.h"

namespace orvane {

std::string platform_name() {
#if defined(__x86_64__)
  constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
  constexpr const char* kArch = "x86";
#elif defined(__arm__)
  constexpr const char* kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr const char* kArch = "riscv64";
#elif defined(__powerpc64__)
  constexpr const char* kArch = "powerpc64";
#else
#error "unknown processor architecture"
#endif
  return std::string("linux-") + kArch;
}

std::string host_name_from(std::string_view raw) { return to_valid_utf8(raw); }

Json app_show(const Call&, CommandContext& context) {
  context.app.show_main();
  return nullptr;
}

Json app_quit(const Call&, CommandContext& context) {
  context.app.exit(0);
  return nullptr;
}

Json app_restart(const Call& call, CommandContext& context) {
  // The process is replaced; the page's call stays pending and the new page starts afresh.
  call.responder.withhold();
  context.app.restart();
  return nullptr;
}

Json app_platform(const Call&, CommandContext&) { return platform_name(); }

Json app_hostname(const Call&, CommandContext&) {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return host_name_from(name);
}

Json android_storage_request(const Call&, CommandContext&) { return nullptr; }

Json android_storage_granted(const Call&, CommandContext&) { return true; }

// The first probe loads GStreamer's plug-in registry, which with a fresh cache (a first start, a
// changed set of plug-ins) means scanning every plug-in: seconds, far more on a busy machine. On
// the UI thread that would freeze the window meanwhile, so it runs on the blocking pool.
Task<Json> sysdeps_check(Call, CommandContext& context) {
  co_return co_await context.runtime.offload([] { return sysdeps::to_json(sysdeps::check_system()); });
}

Task<Json> sysdeps_install(Call, CommandContext& context) {
  co_await context.runtime.offload([] { sysdeps::install_system(); });
  co_return nullptr;
}

}  // namespace orvane
