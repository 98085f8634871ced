/*
 * Tests the shell's compiled-in access authority: which plugin command keys it admits for which
 * caller, how a denied grant overrides an allowed one, and how the scopes of a key's grants are
 * joined. It also checks that the generated capability table is sorted and consistent. refuse
 * returns the ACL message for a refused key and nothing for an admitted one. The local refuse
 * helper asks on behalf of window main at the local origin unless given another caller.
 */
#include "platform/access_authority.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane {
namespace {

// The shell's grants admit only this caller.
const Caller kMain{.window_label = "main", .local_origin = true};

// Routes every check through the shared shell_access_authority, so each test sees the same
// compiled-in grants.
std::optional<std::string> refuse(std::string_view key, const Caller& caller = kMain) {
  return shell_access_authority().refuse(key, caller);
}

TEST(AccessAuthority, AdmitsExactlyTheGrantedKeysOfWindowMain) {
  const char* admitted[] = {
      "plugin:fs|open",
      "plugin:fs|write",
      "plugin:fs|read_text_file",
      "plugin:window|is_visible",
      "plugin:window|hide",
      "plugin:window|show",
      "plugin:window|set_focus",
      "plugin:window|unminimize",
      "plugin:window|set_fullscreen",
      "plugin:http|fetch",
      "plugin:store|load",
      "plugin:resources|close",
      "plugin:process|restart",
      "plugin:app|version",
      "plugin:dialog|message",
      "plugin:opener|open_url",
      "plugin:menu|set_as_app_menu",
  };
  for (const char* key : admitted) EXPECT_EQ(refuse(key), std::nullopt) << key;

  using namespace std::string_view_literals;
  // Keys match byte for byte: other letter case, surrounding spaces, an embedded NUL, a missing
  // command and the empty key are all refused, and the message quotes the key as given. The sv
  // literal keeps the NUL inside the view, where a C string would end at it.
  const std::string_view refused[] = {
      "plugin:fs|read_dir",
      "plugin:fs|rename",
      "plugin:fs|copy_file",
      "plugin:fs|watch",
      "plugin:dialog|ask",
      "plugin:window|close",
      "plugin:window|set_title",
      "plugin:window|create",
      "plugin:window|minimize",
      "plugin:shell|execute",  // a plug-in without any grant
      "plugin:FS|open",
      "plugin:fs|Open",  // letter case matters
      "plugin:fs|open ",
      " plugin:fs|open",
      "plugin:fs|open\0x"sv,
      "plugin:fs",
      "",
  };
  for (std::string_view key : refused) {
    EXPECT_EQ(refuse(key), "Command " + std::string(key) + " not allowed by ACL") << key;
  }
}

TEST(AccessAuthority, AdmitsOnlyWindowMainAtTheLocalOrigin) {
  // The label must equal main exactly, so main2 is refused, and the local origin is required as
  // well.
  EXPECT_EQ(refuse("plugin:fs|open", {.window_label = "other", .local_origin = true}),
            "Command plugin:fs|open not allowed by ACL");
  EXPECT_EQ(refuse("plugin:fs|open", {.window_label = "main2", .local_origin = true}),
            "Command plugin:fs|open not allowed by ACL");
  EXPECT_EQ(refuse("plugin:fs|open", {.window_label = "main", .local_origin = false}),
            "Command plugin:fs|open not allowed by ACL");
}

TEST(AccessAuthority, ADeniedKeyIsRefusedWhateverIsAllowed) {
  const config::Grant allowed[] = {{"plugin:fs|open", "ma*", std::nullopt},
                                   {"plugin:fs|exists", "main", std::nullopt}};
  const config::Grant denied[] = {{"plugin:fs|exists", "main", std::nullopt}};
  // "exists" is both allowed and denied, and the denial wins. "open" is admitted for window main
  // through the "ma*" pattern.
  const AccessAuthority authority(allowed, denied);
  EXPECT_EQ(authority.refuse("plugin:fs|open", {.window_label = "main", .local_origin = true}),
            std::nullopt);
  EXPECT_TRUE(authority.refuse("plugin:fs|exists", {.window_label = "main", .local_origin = true}));
}

TEST(AccessAuthority, JoinsTheScopesOfEveryGrantOfAKey) {
  const AccessAuthority& authority = shell_access_authority();
  // open holds two grants (scopes 8 and 14), each with the four user folders.
  const config::CommandScope open = authority.scope_of("plugin:fs|open");
  // The join keeps duplicates: each grant's allow entries are appended in grant order, so two
  // grants with the same four folders give eight entries.
  std::vector<std::string> values;
  for (const auto& entry : open.allow) values.push_back(entry.value);
  EXPECT_EQ(values,
            (std::vector<std::string>{"$HOME/**", "$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**",
                                      "$HOME/**", "$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**"}));
  EXPECT_EQ(authority.scope_of("plugin:fs|read_text_file").allow.back().value, "$APPDATA/**");
  // A granted key with no scope and a key with no grant both give an empty allow list.
  EXPECT_TRUE(authority.scope_of("plugin:window|is_visible").allow.empty());
  EXPECT_TRUE(authority.scope_of("plugin:fs|read_dir").allow.empty());
}

// The compiled-in capability: 153 keys with 159 grants, ordered by the bytes of their keys, all
// for window `main`, every scope id pointing at a scope.
TEST(Capability, TableIsOrderedAndConsistent) {
  const auto grants = config::allowed_grants();
  std::set<std::string_view> keys;
  for (size_t i = 0; i < grants.size(); ++i) {
    keys.insert(grants[i].key);
    EXPECT_EQ(grants[i].window, "main") << grants[i].key;
    if (i > 0) {
      // The order allows equal neighbours, since one key may hold several grants, as 159 grants
      // over 153 keys require.
      EXPECT_LE(grants[i - 1].key, grants[i].key);
    }
    if (grants[i].scope) {
      EXPECT_NO_THROW(config::command_scope(*grants[i].scope));
    }
  }
  EXPECT_EQ(keys.size(), 153u);
  EXPECT_EQ(grants.size(), 159u);
  EXPECT_TRUE(config::denied_grants().empty());
  // No scope has id 16, so looking it up throws out_of_range.
  EXPECT_THROW(config::command_scope(16), std::out_of_range);
}

}  // namespace
}  // namespace orvane
