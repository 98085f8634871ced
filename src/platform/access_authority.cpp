/*
 * Builds the command access checks: the constructor groups the allowed grants by command key and
 * collects the denied keys. refuse decides each call from both of those. scope_of gathers the
 * scopes named by a key's allowed grants. The shared authority is built on first use and only read
 * afterwards.
 */
#include "platform/access_authority.h"

#include <algorithm>

#include "platform/scopes/glob.h"

namespace orvane {

AccessAuthority::AccessAuthority(std::span<const config::Grant> allowed,
                                 std::span<const config::Grant> denied) {
  // Several grants may share one key; all are kept, so any of their window patterns can admit the
  // caller.
  for (const config::Grant& grant : allowed) allowed_[std::string(grant.key)].push_back(grant);
  for (const config::Grant& grant : denied) denied_.emplace(grant.key);
}

std::optional<std::string> AccessAuthority::refuse(std::string_view key,
                                                   const Caller& caller) const {
  const auto grants = allowed_.find(key);
  // A non-local page is refused before any grant is looked at, and a denied key overrides every
  // allowed grant for it.
  const bool granted =
      caller.local_origin && !denied_.contains(key) && grants != allowed_.end() &&
      std::any_of(grants->second.begin(), grants->second.end(), [&](const config::Grant& grant) {
        return glob_match(grant.window, caller.window_label);
      });
  if (granted) return std::nullopt;
  return "Command " + std::string(key) + " not allowed by ACL";
}

config::CommandScope AccessAuthority::scope_of(std::string_view key) const {
  config::CommandScope joined;
  const auto grants = allowed_.find(key);
  if (grants == allowed_.end()) return joined;
  // Scopes are appended grant by grant with duplicates kept, so the same entry may appear twice.
  for (const config::Grant& grant : grants->second) {
    if (!grant.scope) continue;
    const config::CommandScope& scope = config::command_scope(*grant.scope);
    joined.allow.insert(joined.allow.end(), scope.allow.begin(), scope.allow.end());
    joined.deny.insert(joined.deny.end(), scope.deny.begin(), scope.deny.end());
  }
  return joined;
}

const AccessAuthority& shell_access_authority() {
  // A function-local static is built on the first call, and the language makes that initialisation
  // happen once across threads.
  static const AccessAuthority authority(config::allowed_grants(), config::denied_grants());
  return authority;
}

}  // namespace orvane
