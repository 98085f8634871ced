/*
 * Splits plug-in command keys and routes each admitted call to the first plug-in with that name.
 */
#include "platform/plugin_host.h"

namespace orvane {

std::optional<PluginKey> parse_plugin_key(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const size_t bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Only the first bar splits: "plugin:a|b|c" gives {"a", "b|c"}.
  return PluginKey{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

bool PluginHost::route(Call call) {
  auto key = parse_plugin_key(call.name);
  if (!key) return false;
  if (auto refusal = admit_(call.name)) {
    call.responder.reject(*refusal);
    return true;
  }
  // Copied before the call moves into handle, so a plug-in that returns false can still be
  // rejected here.
  const Responder responder = call.responder;
  for (const auto& plugin : plugins_) {
    if (plugin->name() == key->plugin) {
      if (plugin->handle(key->command, std::move(call))) return true;
      break;
    }
  }
  responder.reject("Command " + key->command + " not found");
  return true;
}

}  // namespace orvane
