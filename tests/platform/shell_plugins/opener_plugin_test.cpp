/*
 * Tests the opener plug-in against a fake launcher that records every URI handed to it and answers
 * with a preset failure. The fixture gives ownership of the fake to the plug-in but keeps a raw
 * pointer, so a test can set `failure` or read `opened` after construction. The tests check which
 * web links and which paths in the home and download folders reach the launcher, and how refusals
 * and launcher failures are worded. They also check how file URIs are escaped and which new-window
 * links count as web links.
 */
#include "platform/plugins/opener.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace orvane {
namespace {

using testing::call_plugin;
using testing::TempHome;
namespace fs = std::filesystem;

class FakeLauncher final : public UriLauncher {
 public:
  // Calls `done` before returning, so each plug-in call is answered at once; an empty `failure`
  // means the open succeeded.
  void open(const std::string& uri, std::function<void(std::optional<std::string>)> done) override {
    opened.push_back(uri);
    done(failure);
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

class OpenerPluginTest : public ::testing::Test {
 protected:
  OpenerPluginTest() {
    auto fake = std::make_unique<FakeLauncher>();
    // The pointer stays valid while `plugin` lives, since `plugin` owns the fake, and `plugin` is
    // destroyed before `home` because it is declared after it.
    launcher = fake.get();
    plugin =
        std::make_unique<OpenerPlugin>(std::move(fake), shell_access_authority(), home.folders());
  }

  TempHome home;
  FakeLauncher* launcher = nullptr;
  std::unique_ptr<OpenerPlugin> plugin;
};

TEST_F(OpenerPluginTest, OpensWebLinksWithTheDefaultProgramOnly) {
  // The space stays as it is: the launcher receives the URI unchanged, as the check at the end of
  // this test shows.
  EXPECT_TRUE(call_plugin(*plugin, "open_url", {{"url", "https://example.com/a b"}}).ok);
  EXPECT_TRUE(call_plugin(*plugin, "open_url", {{"url", "HTTP://example.com/"}}).ok);
  // Naming any program under "with" is refused, and the message names that program.
  EXPECT_EQ(
      call_plugin(*plugin, "open_url", {{"url", "https://example.com"}, {"with", "sh"}}).value,
      "Not allowed to open url https://example.com with sh");
  EXPECT_EQ(call_plugin(*plugin, "open_url", {{"url", "mailto:a@example.com"}}).value,
            "Not allowed to open url mailto:a@example.com");
  EXPECT_EQ(call_plugin(*plugin, "open_url", {{"url", "file:///etc/passwd"}}).value,
            "Not allowed to open url file:///etc/passwd");
  // Only the two accepted calls reached the launcher, in call order; every refused call stopped
  // before it.
  EXPECT_EQ(launcher->opened,
            (std::vector<std::string>{"https://example.com/a b", "http://example.com/"}));
}

TEST_F(OpenerPluginTest, OpensPathsInTheHomeAndDownloadFolders) {
  // The space in the file name checks that the file URI is percent-encoded.
  const fs::path download = home.home() / "Downloads/rapor 1.pdf";
  TempHome::write(download, "%PDF");
  EXPECT_TRUE(call_plugin(*plugin, "open_path", {{"path", download.string()}}).ok);
  EXPECT_TRUE(
      call_plugin(*plugin, "open_path", {{"path", (home.home() / "Downloads").string()}}).ok);
  ASSERT_EQ(launcher->opened.size(), 2u);
  EXPECT_EQ(launcher->opened[0], "file://" + home.home().string() + "/Downloads/rapor%201.pdf");

  // A place outside the home folder, a hidden folder of the home folder and a system folder are
  // all refused, and the message repeats the path exactly as it was given.
  for (const fs::path& refused : {home.outside() / "x", home.home() / ".ssh", fs::path("/etc")}) {
    EXPECT_EQ(call_plugin(*plugin, "open_path", {{"path", refused.string()}}).value,
              "Not allowed to open path " + refused.string());
  }
  EXPECT_EQ(
      call_plugin(*plugin, "open_path", {{"path", download.string()}, {"with", "gimp"}}).value,
      "Not allowed to open path " + download.string() + " with gimp");
  // Neither the refused paths nor the "with" call added anything to what was opened.
  EXPECT_EQ(launcher->opened.size(), 2u);
}

TEST_F(OpenerPluginTest, ReportsWhatTheSystemCouldNotOpen) {
  launcher->failure = "no handler";
  EXPECT_EQ(call_plugin(*plugin, "open_url", {{"url", "https://example.com"}}).value,
            "Açılamadı: no handler");
  // `file_uri` escapes '#', '?' and '%', writes the non-ASCII letter as its UTF-8 bytes, and
  // leaves '/' alone.
  EXPECT_EQ(file_uri("/tmp/a#b?c%d/ç"), "file:///tmp/a%23b%3Fc%25d/%C3%A7");
}

TEST(NewWindowWebLink, OnlyWebAddressesGoToTheOpener) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://example.com/a?b=1", "https://example.com/a?b=1"},
      {"HTTP://example.com/", "http://example.com/"},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"orvane://localhost/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,<b>x</b>", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
      {"httpsx://example.com", std::nullopt},
  };
  // Only http and https, in any case, give a link, lowercased in its scheme; "httpsx" shows the
  // scheme must match exactly.
  for (const auto& [uri, expected] : cases) EXPECT_EQ(new_window_web_link(uri), expected) << uri;
}

}  // namespace
}  // namespace orvane
