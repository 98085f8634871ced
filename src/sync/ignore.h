#pragma once
// Gitignore-style ignore rules. Patterns follow gitignore syntax ("!" re-includes, a trailing
// "/" matches directories only, a "/" elsewhere anchors the pattern to the matcher's folder,
// "*", "?", "[...]" and "**"); when several patterns match, the one added last decides.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace orvane::sync {

// The six patterns used when the service sends none.
const std::vector<std::string>& builtin_ignore();

// The patterns in force from the service's answer to its ignore request: the strings of
// "defaults", then "global", then "device" (a missing or non-array key adds nothing, non-strings
// are skipped); the built-in list when that gives none. Nothing when the answer is not an object.
std::optional<std::vector<std::string>> ignore_from_answer(const std::string& body);

// git's wildmatch with WM_PATHNAME: "*" and "?" never match "/", "**" between slashes matches
// any number of folders.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

class IgnoreMatcher {
 public:
  explicit IgnoreMatcher(std::filesystem::path root) : root_(std::move(root)) {}
  // Adds one line of gitignore text; blank lines and comments add nothing.
  void add(std::string_view line);
  const std::filesystem::path& root() const { return root_; }

  enum class Decision { None, Ignore, Include };
  // The decision of the last pattern matching `rel` (a "/"-separated path below the root).
  Decision decide(std::string_view rel, bool is_dir) const;

 private:
  struct Pattern {
    std::string glob;
    bool negated = false;
    bool dir_only = false;
    bool basename_only = false;  // no "/" in it: matches the last component at any depth
  };
  std::filesystem::path root_;
  std::vector<Pattern> patterns_;
};

// A matcher for `folder` from the service's patterns followed by the lines of the folder's
// ".trevixignore".
std::optional<IgnoreMatcher> build_ignore(const std::filesystem::path& folder,
                                          const std::vector<std::string>& patterns);

// True for the download temporaries ("*.trevix-tmp"), ".trevixignore" itself and the root
// identity marker, whatever the
// patterns; otherwise the path's own decision, else that of its nearest deciding parent folder.
bool is_ignored(const IgnoreMatcher* matcher, const std::filesystem::path& path, bool is_dir);

}  // namespace orvane::sync
