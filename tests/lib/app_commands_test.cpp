/*
 * Checks the app-level commands through the full command table: each test dispatches a named call
 * through the fixture's Dispatcher and reads the Answer, while the FakeApp records what the
 * commands asked of the application. Other tests inspect the table itself, for unique names and
 * for sysdeps_check being an asynchronous body.
 */
#include "lib/app_commands.h"

#include <gtest/gtest.h>

#include "lib/command_table.h"
#include "lib/managed_states.h"
#include "support/call_recorder.h"
#include "support/fake_app.h"

namespace orvane {
namespace {

using testing::FakeApp;
using testing::PendingCall;

class AppCommands : public ::testing::Test {
 protected:
  // Wraps one dispatch. A name the table declines yields a failed Answer carrying
  // command_not_found_text, since nothing else would ever answer that pending call; otherwise it
  // waits for the answer the command gives.
  Answer call(const std::string& name, Json args = Json::object()) {
    PendingCall pending(name, std::move(args));
    if (!dispatcher.dispatch(pending.call())) return {false, command_not_found_text(name), std::nullopt};
    return pending.answer();
  }

  FakeApp app;
  ManagedStates states;
  Runtime runtime{2, 1};
  // Declared after app, states and runtime so they already exist when the context that refers to
  // them is built; members initialise in declaration order.
  Dispatcher dispatcher{command_table(), CommandContext{app, states, runtime}};
};

TEST_F(AppCommands, PlatformIsLinuxAndTheBuildArchitecture) {
  const Answer answer = call("app_platform");
  ASSERT_TRUE(answer.ok);
#if defined(__x86_64__)
  EXPECT_EQ(answer.value, "linux-x86_64");
#else
  EXPECT_EQ(answer.value.get<std::string>().rfind("linux-", 0), 0u);
#endif
}

TEST_F(AppCommands, HostNameIsValidUtf8) {
  EXPECT_EQ(host_name_from("devbox"), "devbox");
  // A 0xFF byte can never appear in UTF-8, so it is replaced by the three-byte U+FFFD sequence
  // while the bytes around it stay intact.
  EXPECT_EQ(host_name_from("dev\xff" "box"), "dev\xEF\xBF\xBD" "box");
  const Answer answer = call("app_hostname");
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_string());
}

TEST_F(AppCommands, WindowAndProcessCommandsReachTheApp) {
  EXPECT_EQ(call("app_show").value, nullptr);
  EXPECT_EQ(app.shows, 1);

  EXPECT_EQ(call("app_quit").value, nullptr);
  EXPECT_EQ(app.exit_status, 0);

  PendingCall restart("app_restart");
  ASSERT_TRUE(dispatcher.dispatch(restart.call()));
  EXPECT_TRUE(app.restarted);
  EXPECT_FALSE(restart.answered_yet());  // the process is replaced; the call stays pending
}

TEST_F(AppCommands, SharedStorageCommandsAnswerForTheDesktop) {
  EXPECT_EQ(call("android_storage_request").value, nullptr);
  EXPECT_EQ(call("android_storage_granted").value, true);
}

TEST_F(AppCommands, SysdepsCheckAnswersTheRecordInKeyOrder) {
  // The stray argument shows that the command ignores whatever arguments it gets.
  const Answer answer = call("sysdeps_check", {{"ignored", 1}});
  ASSERT_TRUE(answer.ok);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "missing", "distro", "install_cmd", "can_install"}));
}

// Probing can scan every GStreamer plug-in; the window must not freeze meanwhile.
TEST_F(AppCommands, SysdepsCheckNeverRunsOnTheUiThread) {
  const auto entry = std::find_if(command_table().begin(), command_table().end(),
                                  [](const Command& command) { return command.name == "sysdeps_check"; });
  ASSERT_NE(entry, command_table().end());
  EXPECT_TRUE(std::holds_alternative<AsyncBody>(entry->body));
}

TEST_F(AppCommands, SysdepsInstallWithNothingMissingSaysSoWhateverTheArguments) {
  // The loop below only holds when nothing is missing on the machine running the test, so the test
  // stops here otherwise.
  ASSERT_TRUE(call("sysdeps_check").value["ok"].get<bool>()) << "media components missing here";
  for (const Json& args : {Json::object(), Json{{"packages", "rm -rf /"}}, Json()}) {
    const Answer answer = call("sysdeps_install", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Bu platformda gerekmiyor");
  }
}

TEST_F(AppCommands, EveryCommandNameIsUnique) {
  std::set<std::string_view> names;
  for (const Command& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
  }
}

}  // namespace
}  // namespace orvane
