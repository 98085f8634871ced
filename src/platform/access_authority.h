#pragma once
// The access authority: admits or refuses every plug-in call of the page, from the capability in
// config/capability.h, before any plug-in sees the call. Immutable once built, so it needs no
// lock and serves every thread.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/capability.h"

namespace orvane {

// Who sends a call: the label of the calling window, and whether its page is on the app's own
// origin.
struct Caller {
  std::string_view window_label;
  bool local_origin;
};

class AccessAuthority {
 public:
  AccessAuthority(std::span<const config::Grant> allowed, std::span<const config::Grant> denied);

  // Empty when `caller` may call the plug-in command `key` ("plugin:fs|open", compared byte for
  // byte); otherwise "Command {key} not allowed by ACL". Every grant admits only pages on the
  // local origin.
  std::optional<std::string> refuse(std::string_view key, const Caller& caller) const;

  // The entries of every scope that the grants under `key` name, joined; empty for a key
  // without grants or without scopes.
  config::CommandScope scope_of(std::string_view key) const;

 private:
  std::map<std::string, std::vector<config::Grant>, std::less<>> allowed_;
  std::set<std::string, std::less<>> denied_;
};

// The authority of window `main`, built once from the compiled-in capability.
const AccessAuthority& shell_access_authority();

}  // namespace orvane
