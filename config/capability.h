#pragma once
// The capability of window `main`: which shell plug-in commands the page may call, and the URL and
// path scopes that some of them apply. Pure data, fixed when the program is built; the access
// authority (src/platform/access_authority.h) reads it, plug-ins never check permissions
// themselves.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::config {

// One grant under a command key ("plugin:fs|open"). Every grant admits only the page on the app's
// own origin, in a window whose label matches `window` (a glob over labels). A key may hold
// several grants; the scopes of all of them apply together.
struct Grant {
  std::string_view key;
  std::string_view window;
  std::optional<std::uint64_t> scope;
};

// One scope entry: a URL pattern or a path pattern. Path values start with a folder variable
// ($HOME, $DOWNLOAD, $DOCUMENT, $DESKTOP, $VIDEO, $APPDATA) followed by a glob.
struct ScopeEntry {
  enum class Kind { url, path };
  Kind kind;
  std::string value;
};

struct CommandScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// The allowed grants, ordered by the bytes of their keys.
std::span<const Grant> allowed_grants();
// The denied grants: none. A key listed here would be refused whatever the allowed table says.
std::span<const Grant> denied_grants();
// The command scope with this id (1 to 15); throws std::out_of_range for any other id.
const CommandScope& command_scope(std::uint64_t id);

}  // namespace orvane::config
