#pragma once
// The path scopes of the page's file commands and of the opener.
//
// A path is matched in its resolved form: every symbolic link along it replaced by its target,
// "." and ".." resolved against the real folders, so a link inside an allowed folder that points
// outside it is judged by where it points. Names are compared byte for byte (Linux file names are
// case-sensitive: "documents" is not "Documents").
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/capability.h"

namespace orvane {

// The folders that the variables of path entries name.
struct UserFolders {
  std::filesystem::path home;      // $HOME
  std::filesystem::path download;  // $DOWNLOAD
  std::filesystem::path document;  // $DOCUMENT
  std::filesystem::path desktop;   // $DESKTOP
  std::filesystem::path video;     // $VIDEO
  std::filesystem::path app_data;  // $APPDATA
};

// The resolved form of an absolute path (see above). Components that do not exist yet are taken
// as written, after the deepest one that exists. Empty for a relative path, a loop of links, a
// folder that cannot be examined, or a ".." that follows a missing name or a file.
std::optional<std::filesystem::path> resolve_for_scope(const std::filesystem::path& path);

// A literal folder followed by a glob over the names below it. In the glob `**` spans any number
// of folders (none included), `*` and `?` stay within one name, and a name that begins with a dot
// is matched only by a glob name that spells the dot, so "$HOME/**" admits nothing inside a hidden
// folder of the home folder.
class PathPattern {
 public:
  // A scope entry such as "$HOME/**"; empty when the folder is not known (left empty in
  // `folders`). Throws std::invalid_argument for an unknown variable.
  static std::optional<PathPattern> from_entry(std::string_view value, const UserFolders& folders);
  // The absolute `path` itself, or the names below it matched by `glob` ("*", "**"). Throws
  // std::invalid_argument for a relative path.
  static PathPattern at(const std::filesystem::path& path, std::string_view glob = "");

  // `resolved` must come from resolve_for_scope.
  bool matches(const std::filesystem::path& resolved) const;

 private:
  std::vector<std::string> base_;
  std::vector<std::string> glob_;
};

// The paths that the user picked in the shell's dialogs during this run. Picks are added from the
// UI thread while file commands test paths on other threads; a test sees the scope either before
// or after an addition.
class RuntimeScope {
 public:
  void allow_file(const std::filesystem::path& picked);
  // The folder and its direct entries, or everything below it when `recursive`.
  void allow_folder(const std::filesystem::path& picked, bool recursive);
  bool allows(const std::filesystem::path& resolved) const;

 private:
  void add(const std::filesystem::path& picked, std::initializer_list<std::string_view> globs);

  mutable std::mutex mutex_;
  std::vector<PathPattern> allowed_;
};

// The path entries of one command's scope, with the user folders filled in.
class PathScope {
 public:
  PathScope(const config::CommandScope& scope, const UserFolders& folders);

  // The resolved form of `path` when the scope (or the runtime scope, when given) admits it and
  // no deny entry matches it; empty otherwise.
  std::optional<std::filesystem::path> admit(std::string_view path,
                                             const RuntimeScope* runtime = nullptr) const;
  // The same test on a path that is already in resolved form.
  bool admits(const std::filesystem::path& resolved, const RuntimeScope* runtime = nullptr) const;

 private:
  std::vector<PathPattern> allow_;
  std::vector<PathPattern> deny_;
};

}  // namespace orvane
