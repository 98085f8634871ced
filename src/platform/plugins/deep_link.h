#pragma once
// Plug-in "deep-link": links of the application's URL schemes that the system opens with the
// program. On Linux they arrive as launch arguments: the first launch's, and those of every later
// launch, which the running instance receives.
//
//   get_current → the links of the oldest opening the page has not taken yet, else of the latest
//                 opening this document has received, or null
//   event "deep-link://new-url" → the links of each opening, as a list
//
// The page listens before it asks get_current. Until it has asked (again, after each new document
// starts loading), openings are queued rather than sent as events nobody hears: get_current
// answers the first of them and sends the others as events, in the order they came, so that a
// link given while the program starts is never lost to a later one.
//
// Each opening is routed by one document only. A new document (a reload, the fresh page after a
// sign-out) asks get_current as it starts; answering it with a link an earlier document already
// took would send the next user wherever the first one was sent.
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
  // opening and go to the page (or wait for it); a launch without such links changes nothing.
  void launched(const std::vector<std::string>& args);

  // A new document is loading: its page hears nothing until it asks get_current again, so
  // openings queue until then, and what the previous document took is not handed out again.
  void page_load_started();

 private:
  using Links = std::vector<std::string>;

  bool has_scheme(std::string_view link) const;
  void emit(const Links& links);

  App& app_;
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::optional<Links> latest_;  // the latest opening the current document has received
  std::vector<Links> untaken_;  // openings the page has not received, oldest first
  bool page_listens_ = false;   // the page has asked get_current
};

}  // namespace orvane
