/*
 * Tests DialogPlugin against FakeDialogs: what the plugin passes to the open, save and message
 * dialogs, what it answers the page, and that each pick is added to the shared RuntimeScope. The
 * fixture's FsPlugin checks paths against that same scope, so a picked path outside the granted
 * folders becomes readable or writable through it. The fixture hands the plugin ownership of the
 * fake but keeps a raw pointer to it. Tests use that pointer to set picks before a call and
 * inspect the last request after it.
 */
#include "platform/plugins/dialog.h"

#include <gtest/gtest.h>

#include "platform/plugins/fs.h"
#include "plugin_fixture.h"

namespace orvane {
namespace {

using testing::call_plugin;
using testing::TempHome;
namespace fs = std::filesystem;

// Answers every dialog at once with what the test put in `picks`.
class FakeDialogs final : public DialogHost {
 public:
  // Calls done before returning, so every plugin call completes synchronously within the test.
  void choose_open(const OpenDialogRequest& request,
                   std::function<void(std::vector<std::string>)> done) override {
    last_open = request;
    done(picks);
  }
  void choose_save(const SaveDialogRequest& request,
                   std::function<void(std::optional<std::string>)> done) override {
    last_save = request;
    // An empty picks list answers the save dialog as cancelled.
    done(picks.empty() ? std::nullopt : std::optional(picks.front()));
  }
  void show_message(const std::string& title, const std::string& text,
                    std::function<void()> done) override {
    messages.emplace_back(title, text);
    done();
  }

  std::vector<std::string> picks;
  OpenDialogRequest last_open;
  SaveDialogRequest last_save;
  std::vector<std::pair<std::string, std::string>> messages;
};

class DialogPluginTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before ownership moves; it stays valid because the plugin keeps the
  // fake for the fixture's lifetime.
  DialogPluginTest() {
    auto host = std::make_unique<FakeDialogs>();
    dialogs = host.get();
    plugin = std::make_unique<DialogPlugin>(std::move(host), picks);
  }
  Answer read_text(const fs::path& path) {
    return call_plugin(files, "read_text_file", {{"path", path.string()}});
  }

  TempHome home;
  Runtime runtime{2, 2};
  // The dialog plugin adds picks to this scope and the fs plugin consults it, which is how a pick
  // widens file access.
  std::shared_ptr<RuntimeScope> picks = std::make_shared<RuntimeScope>();
  FakeDialogs* dialogs = nullptr;
  std::unique_ptr<DialogPlugin> plugin;
  // Checks paths against the shell's grants over the temporary home folders, plus whatever the
  // dialogs picked.
  FsPlugin files{runtime, std::make_shared<ResourceTable>(), picks, shell_access_authority(),
                 home.folders()};
};

TEST_F(DialogPluginTest, PickedFilesBecomeReadableWhereverTheyLie) {
  const fs::path a = home.outside() / "a.sql", b = home.outside() / "b.sql";
  TempHome::write(a, "A");
  TempHome::write(b, "B");
  // Before any pick, the outside file is refused.
  EXPECT_EQ(read_text(a).value, "forbidden path: " + a.string());

  dialogs->picks = {a.string(), b.string()};
  // With multiple set, the answer is an array of every pick; the single-pick call at the end of
  // this test answers a plain string.
  const Answer answer =
      call_plugin(*plugin, "open",
                  {{"title", "Yüklenecek dosyalar"},
                   {"multiple", true},
                   {"filters", Json::array({{{"name", "SQL"}, {"extensions", {"sql"}}}})}});
  EXPECT_EQ(answer.value, Json::array({a.string(), b.string()}));
  EXPECT_EQ(dialogs->last_open.title, "Yüklenecek dosyalar");
  ASSERT_EQ(dialogs->last_open.filters.size(), 1u);
  EXPECT_EQ(dialogs->last_open.filters[0].extensions, std::vector<std::string>{"sql"});
  EXPECT_EQ(read_text(a).value, "A");
  EXPECT_EQ(read_text(b).value, "B");

  dialogs->picks = {a.string()};
  EXPECT_EQ(call_plugin(*plugin, "open", {{"title", "Arşiv seç"}}).value, a.string());
}

TEST_F(DialogPluginTest, APickedFolderAdmitsItsEntriesOrEverythingBelowIt) {
  const fs::path folder = home.outside() / "target";
  TempHome::write(folder / "direct.txt", "d");
  TempHome::write(folder / "sub/deep.txt", "s");

  dialogs->picks = {folder.string()};
  EXPECT_EQ(call_plugin(*plugin, "open", {{"directory", true}}).value, folder.string());
  EXPECT_TRUE(dialogs->last_open.directory);
  EXPECT_EQ(read_text(folder / "direct.txt").value, "d");
  // A plain folder pick admits only the folder's direct entries. Files in a subfolder stay
  // forbidden until the folder is picked again with recursive set.
  EXPECT_EQ(read_text(folder / "sub/deep.txt").value,
            "forbidden path: " + (folder / "sub/deep.txt").string());

  call_plugin(*plugin, "open", {{"directory", true}, {"recursive", true}});
  EXPECT_EQ(read_text(folder / "sub/deep.txt").value, "s");
}

TEST_F(DialogPluginTest, ASavePickAdmitsThatFileAndACancelAdmitsNothing) {
  const fs::path target = home.outside() / "arsiv.zip";
  // A cancelled save answers null and admits nothing.
  EXPECT_EQ(call_plugin(*plugin, "save", {{"title", "Arşivi kaydet"}}).value,
            nullptr);  // cancelled
  dialogs->picks = {target.string()};
  const Answer saved =
      call_plugin(*plugin, "save", {{"title", "Arşivi kaydet"}, {"defaultPath", "arsiv.zip"}});
  EXPECT_EQ(saved.value, target.string());
  EXPECT_EQ(dialogs->last_save.default_path, "arsiv.zip");
  // The write goes through the fs plugin, path in the x-fs-path header and bytes as the body, and
  // succeeds only because of the save pick.
  const Answer written =
      call_plugin(files, "write_file", Json::object(), "zip", {{"x-fs-path", target.string()}});
  EXPECT_TRUE(written.ok) << written.value;
  EXPECT_EQ(TempHome::read(target), "zip");
  // Only the picked file is admitted, not other files beside it.
  EXPECT_EQ(read_text(home.outside() / "other.zip").value,
            "forbidden path: " + (home.outside() / "other.zip").string());
}

TEST_F(DialogPluginTest, MessagesAndArgumentErrors) {
  EXPECT_EQ(call_plugin(*plugin, "message", {{"message", "Kaydedildi"}, {"title", "Bilgi"}}).value,
            nullptr);
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0], std::make_pair(std::string("Bilgi"), std::string("Kaydedildi")));
  // A missing required key is answered with a message naming both the command and the key.
  EXPECT_EQ(call_plugin(*plugin, "message", Json::object()).value,
            "command message missing required key message");
  const Answer bad_filters = call_plugin(*plugin, "open", {{"filters", "sql"}});
  EXPECT_FALSE(bad_filters.ok);
  // Checks only the message's prefix, through the rfind-at-0 starts-with idiom.
  EXPECT_EQ(
      bad_filters.value.get<std::string>().rfind("invalid args `filters` for command `open`", 0),
      0u)
      << bad_filters.value;
  testing::PendingCall ask("plugin:dialog|ask");
  // ask is not a command of this plugin, so handle returns false for it.
  EXPECT_FALSE(plugin->handle("ask", ask.call()));
}

}  // namespace
}  // namespace orvane
