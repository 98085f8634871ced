#pragma once
// "plugin:notification|…": desktop notifications. The desktop asks no permission of its own, so
// permission is always granted; a notification the desktop cannot show is dropped, as the page
// ignores such failures anyway.
//
// Commands: is_permission_granted → true; request_permission → "granted";
// notify {title, body?} → null.
#include <functional>
#include <string>

#include "platform/plugin.h"

namespace orvane {

class NotificationPlugin final : public Plugin {
 public:
  // Hands one notification (title, body) to the desktop without waiting for it.
  using Send = std::function<void(const std::string& title, const std::string& body)>;

  explicit NotificationPlugin(Send send) : send_(std::move(send)) {}

  std::string_view name() const override { return "notification"; }
  bool handle(std::string_view command, Call call) override;

 private:
  Send send_;
};

}  // namespace orvane
