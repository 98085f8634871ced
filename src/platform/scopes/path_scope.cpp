/*
 * Decides whether a path lies inside a command's file scope. resolve_for_scope turns an absolute
 * path into the place the file system would reach, following each symbolic link and '..' one
 * component at a time; a PathPattern then compares that resolved path with a base folder and a
 * glob of path components. PathScope builds its allow and deny patterns from the config's path
 * entries, and a deny match always wins; RuntimeScope adds patterns at run time, under a mutex,
 * for picked files and folders. admit resolves first and judges only the resolved path.
 */
#include "platform/scopes/path_scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <stdexcept>

#include "platform/scopes/glob.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links followed in one lookup

// Empty components are dropped: '/a//b/' gives {a, b} and '/' gives none.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::optional<std::string> read_link(const fs::path& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // A target that fills the whole PATH_MAX buffer may have been cut short, so it counts as
  // unreadable too.
  if (n < 0 || static_cast<size_t>(n) == target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

bool name_matches(std::string_view glob, std::string_view name) {
  // A name starting with '.' is matched only by a glob that itself starts with '.', so '*' never
  // reaches hidden names.
  if (!name.empty() && name.front() == '.' && (glob.empty() || glob.front() != '.')) return false;
  return glob_match(glob, name);
}

bool glob_matches(const std::vector<std::string>& glob, size_t g,
                  const std::vector<std::string>& names, size_t n) {
  if (g == glob.size()) return n == names.size();
  // '**' first stands for no names, then takes one more name, but never a hidden one: glob {**}
  // against {a, .b} fails at .b.
  if (glob[g] == "**") {
    if (glob_matches(glob, g + 1, names, n)) return true;
    return n < names.size() && names[n].front() != '.' && glob_matches(glob, g, names, n + 1);
  }
  return n < names.size() && name_matches(glob[g], names[n]) &&
         glob_matches(glob, g + 1, names, n + 1);
}

const fs::path& folder_of(std::string_view variable, const UserFolders& folders) {
  if (variable == "$HOME") return folders.home;
  if (variable == "$DOWNLOAD") return folders.download;
  if (variable == "$DOCUMENT") return folders.document;
  if (variable == "$DESKTOP") return folders.desktop;
  if (variable == "$VIDEO") return folders.video;
  if (variable == "$APPDATA") return folders.app_data;
  // An unknown variable throws; a known one whose folder is empty makes from_entry skip the entry.
  throw std::invalid_argument("unknown folder variable in path scope: " + std::string(variable));
}

template <class Patterns>
bool any_match(const Patterns& patterns, const fs::path& resolved) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const PathPattern& pattern) { return pattern.matches(resolved); });
}

}  // namespace

std::optional<fs::path> resolve_for_scope(const fs::path& path) {
  // A relative path cannot be judged, and with an embedded NUL lstat would see only the part
  // before it.
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return std::nullopt;
  const std::vector<std::string> parts = split(path.native());
  std::deque<std::string> pending(parts.begin(), parts.end());
  fs::path resolved = "/";
  bool missing = false;  // once a component does not exist, the rest is taken as written
  bool directory = true;  // `resolved` is a real directory
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Only a real directory has a parent to step back to. After a missing name or a file, the
      // file system would fail here, or later follow whatever link the name comes to be; taking
      // the step on paper would judge a different place than the one opened.
      if (!directory) return std::nullopt;
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path candidate = resolved / name;
    struct stat info {};
    if (missing || ::lstat(candidate.c_str(), &info) != 0) {
      // A name that does not exist, or whose parent is no directory, starts the missing tail; any
      // other lstat failure, such as a permission error, refuses the whole path.
      if (!missing && errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      missing = true;
      directory = false;
      resolved = candidate;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      resolved = candidate;
      directory = S_ISDIR(info.st_mode);
      continue;
    }
    const std::optional<std::string> target = read_link(candidate);
    if (!target || ++links > kMaxLinks) return std::nullopt;
    // An absolute target restarts from the root; a relative one continues from the link's own
    // folder, which `resolved` still is.
    if (!target->empty() && target->front() == '/') resolved = "/";
    const std::vector<std::string> target_parts = split(*target);
    // The target's components go in front of what is left: '/a/l/c' with l → '../b' continues as
    // '..', 'b', 'c' from /a, ending at /b/c.
    pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
  }
  return resolved;
}

std::optional<PathPattern> PathPattern::from_entry(std::string_view value,
                                                   const UserFolders& folders) {
  const size_t slash = std::min(value.find('/'), value.size());
  const fs::path& folder = folder_of(value.substr(0, slash), folders);
  if (folder.empty()) return std::nullopt;
  return at(folder, value.substr(std::min(slash + 1, value.size())));
}

PathPattern PathPattern::at(const fs::path& path, std::string_view glob) {
  if (!path.is_absolute()) {
    throw std::invalid_argument("path pattern on a relative folder: " + path.string());
  }
  PathPattern pattern;
  // The base is resolved like the paths it is compared with, so a folder reached through a link
  // still matches; when it cannot be resolved it is used as written.
  pattern.base_ = split(resolve_for_scope(path).value_or(path).native());
  pattern.glob_ = split(glob);
  return pattern;
}

bool PathPattern::matches(const fs::path& resolved) const {
  const std::vector<std::string> names = split(resolved.native());
  // The base must match whole components: base /home/u does not match /home/user.
  if (names.size() < base_.size() || !std::equal(base_.begin(), base_.end(), names.begin())) {
    return false;
  }
  const std::vector<std::string> below(names.begin() + static_cast<long>(base_.size()),
                                       names.end());
  return glob_matches(glob_, 0, below, 0);
}

void RuntimeScope::add(const fs::path& picked, std::initializer_list<std::string_view> globs) {
  std::vector<PathPattern> patterns;
  for (std::string_view glob : globs) patterns.push_back(PathPattern::at(picked, glob));
  std::lock_guard lock(mutex_);
  allowed_.insert(allowed_.end(), patterns.begin(), patterns.end());
}

// An empty glob matches only the picked path itself.
void RuntimeScope::allow_file(const fs::path& picked) { add(picked, {""}); }

void RuntimeScope::allow_folder(const fs::path& picked, bool recursive) {
  // The folder itself, plus every non-hidden name below it when recursive, or only its direct
  // non-hidden children otherwise.
  add(picked, {"", recursive ? "**" : "*"});
}

bool RuntimeScope::allows(const fs::path& resolved) const {
  std::lock_guard lock(mutex_);
  return any_match(allowed_, resolved);
}

PathScope::PathScope(const config::CommandScope& scope, const UserFolders& folders) {
  const auto add = [&](const std::vector<config::ScopeEntry>& entries,
                       std::vector<PathPattern>& to) {
    for (const config::ScopeEntry& entry : entries) {
      if (entry.kind != config::ScopeEntry::Kind::path) continue;
      if (auto pattern = PathPattern::from_entry(entry.value, folders)) to.push_back(*pattern);
    }
  };
  add(scope.allow, allow_);
  add(scope.deny, deny_);
}

bool PathScope::admits(const fs::path& resolved, const RuntimeScope* runtime) const {
  // A deny pattern wins over any allow, the runtime scope's included.
  if (any_match(deny_, resolved)) return false;
  return any_match(allow_, resolved) || (runtime && runtime->allows(resolved));
}

std::optional<fs::path> PathScope::admit(std::string_view path, const RuntimeScope* runtime) const {
  // The resolved path is returned rather than the text given, so the caller opens the place that
  // was judged.
  std::optional<fs::path> resolved = resolve_for_scope(fs::path(path));
  if (!resolved || !admits(*resolved, runtime)) return std::nullopt;
  return resolved;
}

}  // namespace orvane
