#include <gtest/gtest.h>

#include "platform/desktop_notification.h"

namespace orvane {
namespace {

TEST(NotificationMarkup, EscapesWhatMarkupWouldRead) {
  EXPECT_EQ(escape_notification_markup("<a href=\"x\">tıkla</a> & <img src=y>"),
            "&lt;a href=\"x\"&gt;tıkla&lt;/a&gt; &amp; &lt;img src=y&gt;");
  // An entity already in the text stays visible as typed.
  EXPECT_EQ(escape_notification_markup("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_notification_markup("düz metin"), "düz metin");
}

}  // namespace
}  // namespace orvane
