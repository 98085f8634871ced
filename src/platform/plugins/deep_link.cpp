#include "platform/plugins/deep_link.h"

#include <algorithm>
#include <cctype>

namespace orvane {

DeepLinkPlugin::DeepLinkPlugin(App& app, std::vector<std::string> schemes)
    : app_(app), schemes_(std::move(schemes)) {}

bool DeepLinkPlugin::handle(std::string_view command, Call call) {
  if (command != "get_current") return false;
  std::lock_guard lock(mutex_);
  call.responder.resolve(current_ ? Json(*current_) : Json(nullptr));
  return true;
}

void DeepLinkPlugin::launched(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  std::copy_if(args.begin(), args.end(), std::back_inserter(links),
               [this](const std::string& arg) { return has_scheme(arg); });
  if (links.empty()) return;
  {
    std::lock_guard lock(mutex_);
    current_ = links;
  }
  app_.emit(std::string(kDeepLinkEvent), Json(links));
}

// URL schemes compare without regard to case ("TREVIX:" is "trevix:").
bool DeepLinkPlugin::has_scheme(std::string_view link) const {
  return std::any_of(schemes_.begin(), schemes_.end(), [link](const std::string& scheme) {
    if (link.size() <= scheme.size() || link[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), link.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  });
}

}  // namespace orvane
