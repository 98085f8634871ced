/*
 * Tests parse_plugin_key, which splits "plugin:<name>|<command>", and PluginHost routing. The
 * access check given to the host judges every key before any plugin runs. EchoPlugin handles only
 * "say", echoing its arguments, so the cases can tell an ACL refusal from a granted command that
 * no plugin implements.
 */
#include "platform/plugin_host.h"

#include <gtest/gtest.h>

#include "support/call_recorder.h"

namespace orvane {
namespace {

using testing::PendingCall;

class EchoPlugin : public Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  // Returning false tells the host that this plugin has no such command.
  bool handle(std::string_view command, Call call) override {
    if (command != "say") return false;
    call.responder.resolve(call.args);
    return true;
  }
};

TEST(PluginKey, SplitsPluginAndCommand) {
  auto key = parse_plugin_key("plugin:http|fetch_read_body");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->plugin, "http");
  EXPECT_EQ(key->command, "fetch_read_body");
  EXPECT_FALSE(parse_plugin_key("app_show"));
  EXPECT_FALSE(parse_plugin_key("plugin:http"));
  EXPECT_FALSE(parse_plugin_key("Plugin:http|fetch"));
}

TEST(PluginHost, AdmitsBeforeAnyPluginRuns) {
  std::vector<std::string> asked;
  PluginHost host([&](std::string_view key) -> std::optional<std::string> {
    asked.emplace_back(key);
    // Grants "shout" as well, so that case passes the check and then fails in the plugin as not
    // found.
    if (key == "plugin:echo|say" || key == "plugin:echo|shout") return std::nullopt;
    return "Command " + std::string(key) + " not allowed by ACL";
  });
  host.add(std::make_unique<EchoPlugin>());

  struct Case {
    const char* name;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"plugin:echo|say", true, Json{{"x", 1}}},
      {"plugin:echo|shout", false, "Command shout not found"},    // granted, not built
      {"plugin:echo|whisper", false, "Command plugin:echo|whisper not allowed by ACL"},
      {"plugin:fs|exists", false, "Command plugin:fs|exists not allowed by ACL"},
  };
  for (const Case& c : cases) {
    PendingCall call(c.name, Json{{"x", 1}});
    // route returns true in every case, refused ones included; the refusal comes back as the
    // call's answer.
    ASSERT_TRUE(host.route(call.call()));
    const Answer answer = call.answer();
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.value, c.value) << c.name;
  }
  // The check ran once per case, even for plugin:fs, which has no registered plugin.
  EXPECT_EQ(asked.size(), 4u);
}

}  // namespace
}  // namespace orvane
