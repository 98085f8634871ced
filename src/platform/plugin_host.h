#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.h"

namespace orvane {

// The command key of a plug-in call, split into plug-in and command: "plugin:fs|exists" →
// {"fs", "exists"}. Empty for anything else.
struct PluginKey {
  std::string plugin;
  std::string command;
};
std::optional<PluginKey> parse_plugin_key(std::string_view name);

class PluginHost {
 public:
  // Answers whether the page may call a command key; the refusal text when not.
  using Admission = std::function<std::optional<std::string>(std::string_view key)>;

  explicit PluginHost(Admission admit) : admit_(std::move(admit)) {}

  void add(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

  // Handles a call whose name is a plug-in command key: refused unless admitted, "Command
  // {command} not found" (the part after "|") when no plug-in serves it. False for names that
  // are not plug-in keys.
  bool route(Call call);

 private:
  Admission admit_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace orvane
