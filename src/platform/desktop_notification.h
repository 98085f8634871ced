#pragma once
// OS notifications through the desktop's notification server (org.freedesktop.Notifications on
// the session bus).
#include <string>
#include <string_view>

namespace orvane {

// Sends one notification and returns at once. A missing bus or server, or a refusal, is ignored:
// the notification is a courtesy and nothing waits for it. Servers that announce "body-markup"
// read the body as markup; for them the body's "&", "<" and ">" are escaped, so text from other
// people (chat, names, file names) shows as written and can never become a link or an image.
void send_desktop_notification(const std::string& app_name, const std::string& title,
                               const std::string& body);

// `text` with "&", "<" and ">" written as entities.
inline std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace orvane
