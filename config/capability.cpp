/*
 * Holds the fixed permission table of window main and builds the numbered URL and path scopes that
 * some of its grants point to. allowed_grants hands out the constant kAllowed table directly.
 * command_scope builds every scope once, on its first call, through build_scopes, and then answers
 * lookups by id from that map. The scope helpers compose: fetch_scope derives its patterns from
 * the build-time API base and web domain, and plus extends a copy of user_folders with extra
 * folder patterns. A scope number written in kAllowed only means something if build_scopes fills
 * the same id.
 */
#include "config/capability.h"

#include <array>
#include <map>
#include <stdexcept>

#include "config/plugin_config.h"

namespace orvane::config {
namespace {

// Grants of window `main`. Commands that no page code calls keep their grants: the page then
// learns "Command {} not found" rather than a refusal.
constexpr std::array kAllowed = std::to_array<Grant>({
    {"plugin:app|bundle_type", "main", std::nullopt},
    {"plugin:app|identifier", "main", std::nullopt},
    {"plugin:app|name", "main", std::nullopt},
    {"plugin:app|register_listener", "main", std::nullopt},
    {"plugin:app|remove_listener", "main", std::nullopt},
    {"plugin:app|shell_version", "main", std::nullopt},
    {"plugin:app|supports_multiple_windows", "main", std::nullopt},
    {"plugin:app|version", "main", std::nullopt},
    {"plugin:deep-link|get_current", "main", std::nullopt},
    {"plugin:dialog|message", "main", std::nullopt},
    {"plugin:dialog|open", "main", std::nullopt},
    {"plugin:dialog|save", "main", std::nullopt},
    {"plugin:event|emit", "main", std::nullopt},
    {"plugin:event|emit_to", "main", std::nullopt},
    {"plugin:event|listen", "main", std::nullopt},
    {"plugin:event|unlisten", "main", std::nullopt},
    {"plugin:fs|exists", "main", 12},
    {"plugin:fs|mkdir", "main", 11},
    {"plugin:fs|open", "main", 8},
    {"plugin:fs|open", "main", 14},
    {"plugin:fs|read_file", "main", 9},
    {"plugin:fs|read_text_file", "main", 9},
    {"plugin:fs|remove", "main", 13},
    {"plugin:fs|stat", "main", 10},
    {"plugin:fs|write", "main", 8},
    {"plugin:fs|write", "main", 15},
    {"plugin:fs|write_file", "main", 8},
    {"plugin:http|fetch", "main", 1},
    {"plugin:http|fetch_cancel", "main", 2},
    {"plugin:http|fetch_cancel_body", "main", 5},
    {"plugin:http|fetch_read_body", "main", 4},
    {"plugin:http|fetch_send", "main", 3},
    {"plugin:image|from_bytes", "main", std::nullopt},
    {"plugin:image|from_path", "main", std::nullopt},
    {"plugin:image|new", "main", std::nullopt},
    {"plugin:image|rgba", "main", std::nullopt},
    {"plugin:image|size", "main", std::nullopt},
    {"plugin:menu|append", "main", std::nullopt},
    {"plugin:menu|create_default", "main", std::nullopt},
    {"plugin:menu|get", "main", std::nullopt},
    {"plugin:menu|insert", "main", std::nullopt},
    {"plugin:menu|is_checked", "main", std::nullopt},
    {"plugin:menu|is_enabled", "main", std::nullopt},
    {"plugin:menu|items", "main", std::nullopt},
    {"plugin:menu|new", "main", std::nullopt},
    {"plugin:menu|popup", "main", std::nullopt},
    {"plugin:menu|prepend", "main", std::nullopt},
    {"plugin:menu|remove", "main", std::nullopt},
    {"plugin:menu|remove_at", "main", std::nullopt},
    {"plugin:menu|set_accelerator", "main", std::nullopt},
    {"plugin:menu|set_as_app_menu", "main", std::nullopt},
    {"plugin:menu|set_as_help_menu_for_nsapp", "main", std::nullopt},
    {"plugin:menu|set_as_window_menu", "main", std::nullopt},
    {"plugin:menu|set_as_windows_menu_for_nsapp", "main", std::nullopt},
    {"plugin:menu|set_checked", "main", std::nullopt},
    {"plugin:menu|set_enabled", "main", std::nullopt},
    {"plugin:menu|set_icon", "main", std::nullopt},
    {"plugin:menu|set_text", "main", std::nullopt},
    {"plugin:menu|text", "main", std::nullopt},
    {"plugin:notification|batch", "main", std::nullopt},
    {"plugin:notification|cancel", "main", std::nullopt},
    {"plugin:notification|check_permissions", "main", std::nullopt},
    {"plugin:notification|create_channel", "main", std::nullopt},
    {"plugin:notification|delete_channel", "main", std::nullopt},
    {"plugin:notification|get_active", "main", std::nullopt},
    {"plugin:notification|get_pending", "main", std::nullopt},
    {"plugin:notification|is_permission_granted", "main", std::nullopt},
    {"plugin:notification|list_channels", "main", std::nullopt},
    {"plugin:notification|notify", "main", std::nullopt},
    {"plugin:notification|permission_state", "main", std::nullopt},
    {"plugin:notification|register_action_types", "main", std::nullopt},
    {"plugin:notification|register_listener", "main", std::nullopt},
    {"plugin:notification|remove_active", "main", std::nullopt},
    {"plugin:notification|request_permission", "main", std::nullopt},
    {"plugin:notification|show", "main", std::nullopt},
    {"plugin:opener|open_path", "main", 7},
    {"plugin:opener|open_url", "main", 6},
    {"plugin:path|basename", "main", std::nullopt},
    {"plugin:path|dirname", "main", std::nullopt},
    {"plugin:path|extname", "main", std::nullopt},
    {"plugin:path|is_absolute", "main", std::nullopt},
    {"plugin:path|join", "main", std::nullopt},
    {"plugin:path|normalize", "main", std::nullopt},
    {"plugin:path|resolve", "main", std::nullopt},
    {"plugin:path|resolve_directory", "main", std::nullopt},
    {"plugin:process|exit", "main", std::nullopt},
    {"plugin:process|restart", "main", std::nullopt},
    {"plugin:resources|close", "main", std::nullopt},
    {"plugin:store|clear", "main", std::nullopt},
    {"plugin:store|delete", "main", std::nullopt},
    {"plugin:store|entries", "main", std::nullopt},
    {"plugin:store|get", "main", std::nullopt},
    {"plugin:store|get_store", "main", std::nullopt},
    {"plugin:store|has", "main", std::nullopt},
    {"plugin:store|keys", "main", std::nullopt},
    {"plugin:store|length", "main", std::nullopt},
    {"plugin:store|load", "main", std::nullopt},
    {"plugin:store|reload", "main", std::nullopt},
    {"plugin:store|reset", "main", std::nullopt},
    {"plugin:store|save", "main", std::nullopt},
    {"plugin:store|set", "main", std::nullopt},
    {"plugin:store|values", "main", std::nullopt},
    {"plugin:tray|get_by_id", "main", std::nullopt},
    {"plugin:tray|new", "main", std::nullopt},
    {"plugin:tray|remove_by_id", "main", std::nullopt},
    {"plugin:tray|set_icon", "main", std::nullopt},
    {"plugin:tray|set_icon_as_template", "main", std::nullopt},
    {"plugin:tray|set_icon_with_as_template", "main", std::nullopt},
    {"plugin:tray|set_menu", "main", std::nullopt},
    {"plugin:tray|set_show_menu_on_left_click", "main", std::nullopt},
    {"plugin:tray|set_temp_dir_path", "main", std::nullopt},
    {"plugin:tray|set_title", "main", std::nullopt},
    {"plugin:tray|set_tooltip", "main", std::nullopt},
    {"plugin:tray|set_visible", "main", std::nullopt},
    {"plugin:updater|check", "main", std::nullopt},
    {"plugin:updater|download", "main", std::nullopt},
    {"plugin:updater|download_and_install", "main", std::nullopt},
    {"plugin:updater|install", "main", std::nullopt},
    {"plugin:webview|get_all_webviews", "main", std::nullopt},
    {"plugin:webview|internal_toggle_devtools", "main", std::nullopt},
    {"plugin:webview|webview_position", "main", std::nullopt},
    {"plugin:webview|webview_size", "main", std::nullopt},
    {"plugin:window|activity_name", "main", std::nullopt},
    {"plugin:window|available_monitors", "main", std::nullopt},
    {"plugin:window|current_monitor", "main", std::nullopt},
    {"plugin:window|cursor_position", "main", std::nullopt},
    {"plugin:window|get_all_windows", "main", std::nullopt},
    {"plugin:window|hide", "main", std::nullopt},
    {"plugin:window|inner_position", "main", std::nullopt},
    {"plugin:window|inner_size", "main", std::nullopt},
    {"plugin:window|internal_toggle_maximize", "main", std::nullopt},
    {"plugin:window|is_always_on_top", "main", std::nullopt},
    {"plugin:window|is_closable", "main", std::nullopt},
    {"plugin:window|is_decorated", "main", std::nullopt},
    {"plugin:window|is_enabled", "main", std::nullopt},
    {"plugin:window|is_focused", "main", std::nullopt},
    {"plugin:window|is_focused", "main", std::nullopt},
    {"plugin:window|is_fullscreen", "main", std::nullopt},
    {"plugin:window|is_fullscreen", "main", std::nullopt},
    {"plugin:window|is_maximizable", "main", std::nullopt},
    {"plugin:window|is_maximized", "main", std::nullopt},
    {"plugin:window|is_minimizable", "main", std::nullopt},
    {"plugin:window|is_minimized", "main", std::nullopt},
    {"plugin:window|is_minimized", "main", std::nullopt},
    {"plugin:window|is_resizable", "main", std::nullopt},
    {"plugin:window|is_visible", "main", std::nullopt},
    {"plugin:window|is_visible", "main", std::nullopt},
    {"plugin:window|monitor_from_point", "main", std::nullopt},
    {"plugin:window|outer_position", "main", std::nullopt},
    {"plugin:window|outer_size", "main", std::nullopt},
    {"plugin:window|primary_monitor", "main", std::nullopt},
    {"plugin:window|scale_factor", "main", std::nullopt},
    {"plugin:window|scene_identifier", "main", std::nullopt},
    {"plugin:window|set_focus", "main", std::nullopt},
    {"plugin:window|set_fullscreen", "main", std::nullopt},
    {"plugin:window|show", "main", std::nullopt},
    {"plugin:window|theme", "main", std::nullopt},
    {"plugin:window|title", "main", std::nullopt},
    {"plugin:window|unminimize", "main", std::nullopt},
});

// Scheme, host and port of the service's REST base: "https://api.example:8443/api" →
// "https://api.example:8443".
std::string api_origin() {
  const std::string_view base = kApiBase;
  // The search for the closing slash starts after "://", so the scheme's own slashes are passed
  // over. In the example the host starts at index 8 and the first slash after it is at index 24,
  // so the first 24 characters are kept. With no path after the host, find gives npos and substr
  // keeps the whole base.
  const size_t host = base.find("://") + 3;
  return std::string(base.substr(0, base.find('/', host)));
}

// Shorthand makers for the two kinds of scope entry; the string is moved into the entry rather
// than copied again.
ScopeEntry url(std::string value) { return {ScopeEntry::Kind::url, std::move(value)}; }
ScopeEntry path(std::string value) { return {ScopeEntry::Kind::path, std::move(value)}; }

// What HTTP fetch may reach: the service's own origin and every HTTPS host below the maker's
// web domain (not the bare domain).
CommandScope fetch_scope() {
  CommandScope scope;
  scope.allow = {url(api_origin() + "/*"), url("https://*." + std::string(kWebDomain) + "/*")};
  // The loopback patterns are added only in builds with kFetchAllowsLoopback set, covering any
  // port over plain HTTP and TLS. Otherwise the scope holds just the two entries above.
  if (kFetchAllowsLoopback) {
    scope.allow.push_back(url("http://127.0.0.1:*/*"));
    scope.allow.push_back(url("https://127.0.0.1:*/*"));
  }
  return scope;
}

CommandScope user_folders() {
  // The four home-area folders, each with everything below it through "**". The empty second brace
  // pair leaves deny empty. Scopes 8 and 11 to 15 are exactly this list.
  return {{path("$HOME/**"), path("$DOWNLOAD/**"), path("$DOCUMENT/**"), path("$DESKTOP/**")}, {}};
}

// Takes the scope by value, so the fresh copy passed in is extended without touching anything
// shared. Each extra value becomes a path entry at the end of allow, after the entries already
// there.
CommandScope plus(CommandScope scope, std::initializer_list<const char*> values) {
  for (const char* value : values) scope.allow.push_back(path(value));
  return scope;
}

std::map<std::uint64_t, CommandScope> build_scopes() {
  // Maps each scope number used in kAllowed to its scope. Ids 1 to 15 each get an entry and no
  // other id does, so a grant given a new number needs a line here too, or command_scope throws
  // when asked for it. No scope built here has deny entries.
  std::map<std::uint64_t, CommandScope> scopes;
  // 1 to 5: fetch, fetch_cancel, fetch_send, fetch_read_body, fetch_cancel_body
  for (std::uint64_t id = 1; id <= 5; ++id) scopes[id] = fetch_scope();
  // open_url may open any http or https URL, unlike the fetch commands, which are held to the
  // service origin and the web domain.
  scopes[6] = {{url("http://*"), url("https://*")}, {}};       // opener: open_url
  scopes[7] = {{path("$HOME/**"), path("$DOWNLOAD/**")}, {}};  // opener: open_path
  scopes[8] = user_folders();  // fs: write_file, and the first grants of open and write
  // Reading files reaches the most places of the fs scopes: the four user folders plus the video
  // and application data folders, six entries in all.
  scopes[9] = plus(user_folders(), {"$VIDEO/**", "$APPDATA/**"});  // fs: read_file, read_text_file
  // stat adds only the video folder to the user folders, giving five entries.
  scopes[10] = plus(user_folders(), {"$VIDEO/**"});                // fs: stat
  scopes[11] = user_folders();                                     // fs: mkdir
  scopes[12] = user_folders();                                     // fs: exists
  scopes[13] = user_folders();                                     // fs: remove
  // A key holding several grants ("plugin:fs|open" holds 8 and 14) has the scopes of all of them
  // applied together. Both are user_folders here, so the key reaches exactly that list.
  scopes[14] = user_folders();  // fs: the second grant of open
  scopes[15] = user_folders();  // fs: the second grant of write
  return scopes;
}

}  // namespace

// The span views the constexpr table, which lives for the whole program, so callers may keep it.
// New lines in kAllowed must stay ordered by the bytes of their keys, as the header promises.
std::span<const Grant> allowed_grants() { return kAllowed; }

// An empty span, so no key is refused outright whatever the allowed table holds.
std::span<const Grant> denied_grants() { return {}; }

const CommandScope& command_scope(std::uint64_t id) {
  // Built on the first call only. C++ runs the initializer of a function-local static once even
  // when threads race, and every later call reuses the same map.
  static const std::map<std::uint64_t, CommandScope> scopes = build_scopes();
  // at throws std::out_of_range for an id with no entry, such as 0 or 16. The returned reference
  // stays valid for the program's life, since the map is never changed after it is built.
  return scopes.at(id);
}

}  // namespace orvane::config
