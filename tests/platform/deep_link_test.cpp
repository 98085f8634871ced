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

TEST(DeepLinkPlugin, SendsEachOpeningOnceThePageListensAndKeepsTheLatest) {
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
  plugin.launched({"trevix://profile"});
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].first, "deep-link://new-url");
  EXPECT_EQ(app.events[0].second, first);
  EXPECT_EQ(app.events[1].second, Json::array({"trevix://profile"}));
  EXPECT_EQ(current(plugin), Json::array({"trevix://profile"}));
}

// A link that started the program and one given right after, before the page listened: the page
// gets the first as the answer and the second as an event, none lost and in order.
TEST(DeepLinkPlugin, QueuesOpeningsUntilThePageHasTakenThem) {
  testing::FakeApp app;
  DeepLinkPlugin plugin(app, {"trevix"});
  plugin.launched({"trevix://share/firstlink"});
  plugin.launched({"trevix://share/secondlink"});
  plugin.launched({"trevix://share/thirdlink"});
  EXPECT_TRUE(app.events.empty()) << "nobody listens yet";

  EXPECT_EQ(current(plugin), Json::array({"trevix://share/firstlink"}));
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].second, Json::array({"trevix://share/secondlink"}));
  EXPECT_EQ(app.events[1].second, Json::array({"trevix://share/thirdlink"}));

  // Taken once: asking again (a reloaded page) answers the latest opening and sends nothing more.
  EXPECT_EQ(current(plugin), Json::array({"trevix://share/thirdlink"}));
  EXPECT_EQ(app.events.size(), 2u);
}

// A link given while the page reloads waits for the new document instead of going out as an
// event the old one can no longer hear.
TEST(DeepLinkPlugin, AnOpeningDuringAReloadWaitsForTheNewPage) {
  testing::FakeApp app;
  DeepLinkPlugin plugin(app, {"trevix"});
  EXPECT_EQ(current(plugin), nullptr);
  plugin.page_load_started();
  plugin.launched({"trevix://share/duringreload"});
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(current(plugin), Json::array({"trevix://share/duringreload"}));
  plugin.launched({"trevix://share/after"});
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].second, Json::array({"trevix://share/after"}));
}

// A reload (the fresh page after a sign-out among them) must not route again what the document
// before it took, however it took it: as the answer, as an event, or as the answer after a reload.
TEST(DeepLinkPlugin, ANewDocumentIsNotHandedWhatAnEarlierOneTook) {
  testing::FakeApp app;
  DeepLinkPlugin plugin(app, {"trevix"});
  plugin.launched({"trevix://profile/ayse"});
  EXPECT_EQ(current(plugin), Json::array({"trevix://profile/ayse"}));
  plugin.page_load_started();
  EXPECT_EQ(current(plugin), nullptr) << "taken by the first document";

  plugin.launched({"trevix://share/asevent"});
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(current(plugin), Json::array({"trevix://share/asevent"})) << "same document";
  plugin.page_load_started();
  EXPECT_EQ(current(plugin), nullptr) << "taken as an event";

  plugin.page_load_started();
  plugin.launched({"trevix://share/duringreload"});
  EXPECT_EQ(current(plugin), Json::array({"trevix://share/duringreload"}));
  plugin.page_load_started();
  plugin.page_load_started();
  EXPECT_EQ(current(plugin), nullptr) << "taken after a reload";
  EXPECT_EQ(app.events.size(), 1u);
}

TEST(DeepLinkPlugin, ServesOnlyGetCurrent) {
  testing::FakeApp app;
  DeepLinkPlugin plugin(app, {"trevix"});
  testing::PendingCall call("plugin:deep-link|register");
  EXPECT_FALSE(plugin.handle("register", call.call()));
}

}  // namespace
}  // namespace orvane
