#pragma once
// Plug-in "deep-link": links of the application's URL schemes that the system opens with the
// program. On Linux they arrive as launch arguments: the first launch's, and those of every later
// launch, which the running instance receives.
//
//   get_current → the links of the latest opening, or null before the first
//   event "deep-link://new-url" → the links of each opening, as a list
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugin.h"

namespace orvane {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

class DeepLinkPlugin final : public Plugin {
 public:
  DeepLinkPlugin(App& app, std::vector<std::string> schemes);

  std::string_view name() const override { return "deep-link"; }
  bool handle(std::string_view command, Call call) override;

  // Takes a launch's arguments. Its links of the configured schemes, if any, become the latest
  // opening and are sent to the page; a launch without such links changes nothing.
  void launched(const std::vector<std::string>& args);

 private:
  bool has_scheme(std::string_view link) const;

  App& app_;
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace orvane
