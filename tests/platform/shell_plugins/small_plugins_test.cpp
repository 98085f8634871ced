// The plug-ins without scopes: app, path, notification, window and process.
#include <gtest/gtest.h>

#include "platform/plugins/app.h"
#include "platform/plugins/notification.h"
#include "platform/plugins/path.h"
#include "platform/plugins/process.h"
#include "platform/plugins/window.h"
#include "plugin_fixture.h"
#include "support/fake_app.h"

namespace orvane {
namespace {

using testing::call_plugin;

TEST(AppPlugin, AnswersTheNameAndVersion) {
  AppPlugin app("Trevix Orvane Desk", "0.1.0");
  EXPECT_EQ(call_plugin(app, "name").value, "Trevix Orvane Desk");
  EXPECT_EQ(call_plugin(app, "version").value, "0.1.0");
  testing::PendingCall other("plugin:app|identifier");
  // An unknown command makes `handle` return false, which call_plugin would turn into an
  // exception, so this check calls `handle` directly.
  EXPECT_FALSE(app.handle("identifier", other.call()));
}

TEST(PathPlugin, JoinsAndSplitsLikeAShell) {
  // `join_paths` drops "." parts and repeated or trailing slashes. It resolves ".." against
  // earlier names: at the root it stays at "/", while in a relative path it is kept once the names
  // run out. Empty parts alone give ".".
  const std::pair<std::vector<std::string>, std::string> joins[] = {
      {{"/home/u/Downloads", "orvanedesk"}, "/home/u/Downloads/orvanedesk"},
      {{"/home/u/Downloads/", "/orvanedesk/", "a.txt"}, "/home/u/Downloads/orvanedesk/a.txt"},
      {{"/a/b", "../c", "./d"}, "/a/c/d"},
      {{"/", "..", "x"}, "/x"},
      {{"a", "..", "..", "b"}, "../b"},
      {{"", ""}, "."},
  };
  for (const auto& [parts, joined] : joins) EXPECT_EQ(join_paths(parts), joined) << joined;

  // `dirname_of` ignores a trailing slash before dropping the last name, keeps "/" for the root,
  // gives "." for a bare name and keeps a leading double slash.
  const std::pair<std::string, std::string> dirnames[] = {
      {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a"},   {"/a", "/"}, {"/", "/"}, {"a", "."},
      {"a/b", "a"},           {"//x//y", "//x"},
  };
  for (const auto& [path, dir] : dirnames) EXPECT_EQ(dirname_of(path), dir) << path;

  // The plug-in is given only the download folder, so "Download" is the one directory name it
  // resolves; any other name gets an error answer.
  PathPlugin plugin("/home/u/İndirilenler");
  EXPECT_EQ(call_plugin(plugin, "resolve_directory", {{"directory", "Download"}}).value,
            "/home/u/İndirilenler");
  EXPECT_EQ(call_plugin(plugin, "resolve_directory", {{"directory", "Home"}}).value,
            "Bilinmeyen klasör: Home");
  EXPECT_EQ(call_plugin(plugin, "join", {{"paths", {"/a", "b"}}}).value, "/a/b");
  EXPECT_EQ(call_plugin(plugin, "dirname", {{"path", "/a/b"}}).value, "/a");
  // "paths" must be an array; a single string makes the call fail.
  EXPECT_EQ(call_plugin(plugin, "join", {{"paths", "/a"}}).ok, false);
}

TEST(NotificationPlugin, GrantsPermissionAndHandsNotificationsToTheDesktop) {
  std::vector<std::pair<std::string, std::string>> sent;
  NotificationPlugin plugin(
      [&](const std::string& title, const std::string& body) { sent.emplace_back(title, body); });
  // Permission is always reported as granted, and asking for it never prompts.
  EXPECT_EQ(call_plugin(plugin, "is_permission_granted").value, true);
  EXPECT_EQ(call_plugin(plugin, "request_permission").value, "granted");
  EXPECT_TRUE(call_plugin(plugin, "notify", {{"title", "Yeni mesaj"}, {"body", "Merhaba"}}).ok);
  // A missing title fails the call before the callback runs, so only the first notification was
  // sent.
  EXPECT_EQ(call_plugin(plugin, "notify", {{"body", "x"}}).value,
            "command notify missing required key title");
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"Yeni mesaj", "Merhaba"}}));
}

// The fixed answers differ from one another, so each query's answer shows which method was called;
// set_fullscreen only records the value.
class FakeWindow final : public WindowAccess {
 public:
  bool visible() override { return true; }
  bool focused() override { return false; }
  bool minimized() override { return true; }
  void set_fullscreen(bool on) override { fullscreen = on; }
  bool fullscreen = false;
};

TEST(WindowPlugin, AnswersForWindowMainOnly) {
  auto fake = std::make_unique<FakeWindow>();
  FakeWindow* window = fake.get();
  WindowPlugin plugin(std::move(fake));
  EXPECT_EQ(call_plugin(plugin, "is_visible", {{"label", "main"}}).value, true);
  EXPECT_EQ(call_plugin(plugin, "is_focused", {{"label", "main"}}).value, false);
  EXPECT_EQ(call_plugin(plugin, "is_minimized", {{"label", "main"}}).value, true);
  EXPECT_TRUE(call_plugin(plugin, "set_fullscreen", {{"label", "main"}, {"value", true}}).ok);
  EXPECT_TRUE(window->fullscreen);
  // Any label other than "main" is refused, and the label is named in the message.
  EXPECT_EQ(call_plugin(plugin, "is_visible", {{"label", "other"}}).value,
            "Pencere bulunamadı: other");
  // "value" is required; without it the window is left as it was.
  EXPECT_EQ(call_plugin(plugin, "set_fullscreen", {{"label", "main"}}).value,
            "command set_fullscreen missing required key value");
}

TEST(ProcessPlugin, ExitsOrRestartsWithoutAnswering) {
  testing::FakeApp app;
  ProcessPlugin plugin(app);
  testing::PendingCall exit("plugin:process|exit", {{"code", 3}});
  ASSERT_TRUE(plugin.handle("exit", exit.call()));
  EXPECT_EQ(app.exit_status, 3);
  // The responder counts as used, yet no answer reaches the caller: exit ends the process rather
  // than replying.
  EXPECT_TRUE(exit.call().responder.answered());
  EXPECT_FALSE(exit.answered_yet());

  // Restart likewise sends no answer back to the caller.
  testing::PendingCall restart("plugin:process|restart");
  ASSERT_TRUE(plugin.handle("restart", restart.call()));
  EXPECT_TRUE(app.restarted);
  EXPECT_FALSE(restart.answered_yet());
}

}  // namespace
}  // namespace orvane
