/*
 * Filters launch arguments to the configured schemes and either sends them as an event or queues
 * them until the page calls get_current, which drains the queue under the mutex.
 */
#include "platform/plugins/deep_link.h"

#include <algorithm>
#include <cctype>

namespace orvane {

DeepLinkPlugin::DeepLinkPlugin(App& app, std::vector<std::string> schemes)
    : app_(app), schemes_(std::move(schemes)) {}

// Events are sent with the lock held, so openings reach the page in the order they came.
bool DeepLinkPlugin::handle(std::string_view command, Call call) {
  if (command != "get_current") return false;
  std::lock_guard lock(mutex_);
  page_listens_ = true;
  if (untaken_.empty()) {
    // With nothing queued, the answer is the latest opening this document received, or null after
    // page_load_started.
    call.responder.resolve(latest_ ? Json(*latest_) : Json(nullptr));
    return true;
  }
  call.responder.resolve(Json(untaken_.front()));
  // The first queued opening is the answer; the rest go out as events, oldest first.
  for (auto it = untaken_.begin() + 1; it != untaken_.end(); ++it) emit(*it);
  latest_ = std::move(untaken_.back());
  untaken_.clear();
  return true;
}

void DeepLinkPlugin::launched(const std::vector<std::string>& args) {
  Links links;
  std::copy_if(args.begin(), args.end(), std::back_inserter(links),
               [this](const std::string& arg) { return has_scheme(arg); });
  // A launch without matching links leaves the queue and latest_ untouched.
  if (links.empty()) return;
  std::lock_guard lock(mutex_);
  if (page_listens_) {
    emit(links);
    latest_ = std::move(links);
  } else {
    untaken_.push_back(std::move(links));
  }
}

void DeepLinkPlugin::page_load_started() {
  std::lock_guard lock(mutex_);
  page_listens_ = false;
  latest_.reset();
}

void DeepLinkPlugin::emit(const Links& links) {
  app_.emit(std::string(kDeepLinkEvent), Json(links));
}

// URL schemes compare without regard to case ("TREVIX:" is "trevix:").
bool DeepLinkPlugin::has_scheme(std::string_view link) const {
  return std::any_of(schemes_.begin(), schemes_.end(), [link](const std::string& scheme) {
    // A colon must follow the scheme directly: with scheme "trevix", "TREVIX:open" matches, while
    // "trevix" and "trevixa:x" do not.
    if (link.size() <= scheme.size() || link[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), link.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  });
}

}  // namespace orvane
