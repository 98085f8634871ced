#include "platform/plugins/deep_link.h"

#include <gtest/gtest.h>

#include "support/call_recorder.h"
#include "support/fake_app.h"

namespace orvane {
namespace {

Json current(DeepLinkPlugin& plugin) {
  testing::PendingCall call("plugin:deep-link|get_current");
  EXPECT_TRUE(plugin.handle("get_current", call.call()));
  const Answer answer = call.answer();
  EXPECT_TRUE(answer.ok);
  return answer.value;
}

TEST(DeepLinkPlugin, KeepsTheLatestOpeningAndSendsEachToThePage) {
  testing::FakeApp app;
  DeepLinkPlugin plugin(app, {"trevix"});
  EXPECT_EQ(current(plugin), nullptr) << "nothing before the first opening";

  // Arguments that are not links of the scheme are no opening.
  plugin.launched({});
  plugin.launched({"--verbose", "/home/u/file.txt", "https://trevix.app/share/x", "trevixx://a"});
  EXPECT_EQ(current(plugin), nullptr);
  EXPECT_TRUE(app.events.empty());

  plugin.launched({"--flag", "trevix://share/abc", "TREVIX://app/storage/notes"});
  const Json first = Json::array({"trevix://share/abc", "TREVIX://app/storage/notes"});
  EXPECT_EQ(current(plugin), first);
  plugin.launched({"trevix://profile"});
  EXPECT_EQ(current(plugin), Json::array({"trevix://profile"}));

  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].first, "deep-link://new-url");
  EXPECT_EQ(app.events[0].second, first);
  EXPECT_EQ(app.events[1].second, Json::array({"trevix://profile"}));
}

TEST(DeepLinkPlugin, ServesOnlyGetCurrent) {
  testing::FakeApp app;
  DeepLinkPlugin plugin(app, {"trevix"});
  testing::PendingCall call("plugin:deep-link|register");
  EXPECT_FALSE(plugin.handle("register", call.call()));
}

}  // namespace
}  // namespace orvane
