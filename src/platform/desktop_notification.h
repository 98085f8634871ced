#pragma once
// OS notifications through the desktop's notification server (org.freedesktop.Notifications on
// the session bus).
#include <string>

namespace orvane {

// Sends one notification and returns at once. A missing bus or server, or a refusal, is ignored:
// the notification is a courtesy and nothing waits for it.
void send_desktop_notification(const std::string& app_name, const std::string& title,
                               const std::string& body);

}  // namespace orvane
