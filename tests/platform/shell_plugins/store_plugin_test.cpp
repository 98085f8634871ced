/*
 * Tests the store plug-in, which keeps JSON key-value files in one folder. A file must be loaded
 * before `get` works on it, and `set` and `delete` change only memory until `save` writes the
 * file. Save replaces the file as a whole, with mode 0600, inside a folder narrowed to 0700. A
 * file that is not valid JSON loads as empty. Only a fixed set of plain file names is accepted,
 * and each is refused or reported unloaded with its own message.
 */
#include "platform/plugins/store.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace orvane {
namespace {

using testing::call_plugin;
using testing::TempHome;
namespace fs = std::filesystem;

class StorePluginTest : public ::testing::Test {
 protected:
  // The folder may not exist yet; the first test starts without it and finds it after `save`.
  fs::path folder() const { return home.home() / ".local/share/com.example.app"; }
  Answer run(StorePlugin& plugin, std::string_view command, Json args) {
    return call_plugin(plugin, command, std::move(args));
  }

  TempHome home;
  Runtime runtime{2, 2};
};

TEST_F(StorePluginTest, KeepsValuesAcrossRunsInPrivateFiles) {
  {
    StorePlugin store(runtime, folder());
    ASSERT_TRUE(run(store, "load", {{"path", "auth.json"}}).ok);
    // `get` answers a pair of the value and whether the key was found, so a missing key gives null
    // and false.
    EXPECT_EQ(run(store, "get", {{"path", "auth.json"}, {"key", "authToken"}}).value,
              Json::array({nullptr, false}));
    EXPECT_TRUE(
        run(store, "set", {{"path", "auth.json"}, {"key", "authToken"}, {"value", "t-1"}}).ok);
    EXPECT_TRUE(
        run(store, "set", {{"path", "auth.json"}, {"key", "trustToken"}, {"value", "t-2"}}).ok);
    // `delete` answers whether the key existed, so a second delete of the same key gives false.
    EXPECT_EQ(run(store, "delete", {{"path", "auth.json"}, {"key", "trustToken"}}).value, true);
    EXPECT_EQ(run(store, "delete", {{"path", "auth.json"}, {"key", "trustToken"}}).value, false);
    EXPECT_FALSE(fs::exists(folder() / "auth.json"));  // nothing is written before `save`
    ASSERT_TRUE(run(store, "save", {{"path", "auth.json"}}).ok);
  }
  EXPECT_EQ(TempHome::mode_of(folder()), 0700u);
  EXPECT_EQ(TempHome::mode_of(folder() / "auth.json"), 0600u);
  // The file holds only the key still set after the delete.
  EXPECT_EQ(Json::parse(TempHome::read(folder() / "auth.json")), Json({{"authToken", "t-1"}}));

  StorePlugin next_run(runtime, folder());
  ASSERT_TRUE(run(next_run, "load", {{"path", "auth.json"}}).ok);
  EXPECT_EQ(run(next_run, "get", {{"path", "auth.json"}, {"key", "authToken"}}).value,
            Json::array({"t-1", true}));
}

TEST_F(StorePluginTest, SavingReplacesTheFileAsAWholeAndTightensTheFolder) {
  fs::create_directories(folder());
  // A looser folder mode checks that `save` narrows it back to 0700.
  fs::permissions(folder(), fs::perms(0755));
  TempHome::write(folder() / "settings.json", R"({"downloadDir": "/old"})");
  // The hard link keeps the old content only if `save` put a new file under the name instead of
  // rewriting it in place.
  fs::create_hard_link(folder() / "settings.json", home.root() / "settings.before");

  StorePlugin store(runtime, folder());
  ASSERT_TRUE(run(store, "load", {{"path", "settings.json"}}).ok);
  EXPECT_EQ(run(store, "get", {{"path", "settings.json"}, {"key", "downloadDir"}}).value,
            Json::array({"/old", true}));
  run(store, "set", {{"path", "settings.json"}, {"key", "downloadDir"}, {"value", "/new"}});
  ASSERT_TRUE(run(store, "save", {{"path", "settings.json"}}).ok);

  EXPECT_EQ(TempHome::read(home.root() / "settings.before"), R"({"downloadDir": "/old"})");
  EXPECT_EQ(TempHome::mode_of(folder()), 0700u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST_F(StorePluginTest, AnUnreadableStoreStartsEmpty) {
  // Text that does not parse as JSON loads without error, as an empty store.
  TempHome::write(folder() / "notifications.json", "{not json");
  StorePlugin store(runtime, folder());
  ASSERT_TRUE(run(store, "load", {{"path", "notifications.json"}}).ok);
  EXPECT_EQ(run(store, "get", {{"path", "notifications.json"}, {"key", "items"}}).value,
            Json::array({nullptr, false}));
}

TEST_F(StorePluginTest, OnlyTheFixedStoreFilesByTheirPlainNames) {
  StorePlugin store(runtime, folder());
  // Names with path parts, a trailing slash, a different case, an empty name and a name outside
  // the fixed set are all refused, each quoted in the message.
  for (const char* name : {"other.json", "../auth.json", "/etc/passwd", "sub/auth.json",
                           "auth.json/", "AUTH.json", ""}) {
    const Answer refused = run(store, "load", {{"path", name}});
    EXPECT_EQ(refused.value, "Bu depo dosyası kullanılamaz: " + std::string(name)) << name;
  }
  // A name in the fixed set that was never loaded gets a different error from an unknown name.
  EXPECT_EQ(run(store, "get", {{"path", "modules.json"}, {"key", "modules"}}).value,
            "Depo dosyası yüklenmedi: modules.json");
  EXPECT_EQ(run(store, "load", Json::object()).value, "command load missing required key path");
}

}  // namespace
}  // namespace orvane
