#include "sync/git_exclude.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/safe_files.h"
#include "sync/hashing.h"

namespace orvane::sync {

namespace fs = std::filesystem;

namespace {

// An exclude file larger than this is the user's own business: nothing is added to it.
constexpr uint64_t kMostExcludeBytes = 1 << 20;
// A `.git` file or `commondir` naming a git directory is one short line.
constexpr uint64_t kMostPointerBytes = 4096;

constexpr std::string_view kExcludeHeading =
    "# Kept by the folder sync in its synced folders; git may replace or remove them";

// A work tree and the git directory that holds what its linked work trees share (`info/exclude`
// among it).
struct Repository {
  fs::path top;
  fs::path common_dir;
};

// The first line of a small file, without the line end and trailing blanks; nothing when it
// cannot be read or holds none.
std::optional<std::string> first_line(const fs::path& file) {
  auto read = read_regular(file, 0, kMostPointerBytes);
  auto* text = std::get_if<std::string>(&read);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The repository of the work tree at `top`, whose `.git` is `dot_git`: a git directory, or a
// file naming one ("gitdir: ...", as a linked work tree or a submodule has), which names the
// shared one in its `commondir` when it belongs to a linked work tree.
std::optional<Repository> repository_at(const fs::path& top, const fs::path& dot_git,
                                        bool dot_git_is_dir) {
  fs::path git_dir = dot_git;
  if (!dot_git_is_dir) {
    const auto line = first_line(dot_git);
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!line || line->rfind(kPrefix, 0) != 0) return std::nullopt;
    git_dir = top / line->substr(kPrefix.size());
  }
  fs::path common = git_dir;
  if (const auto named = first_line(git_dir / "commondir")) common = git_dir / *named;
  std::error_code ec;
  if (!fs::exists(git_dir / "HEAD", ec) || !is_dir(common / "objects")) return std::nullopt;
  return Repository{top, common};
}

// The repository whose work tree holds `folder` (a path without links), found as git finds it:
// the nearest folder at or above it holding `.git`, on the folder's own file system.
std::optional<Repository> enclosing_repository(const fs::path& folder) {
  fs::path dir = folder;
  struct stat start {};
  if (::stat(dir.c_str(), &start) != 0) return std::nullopt;
  for (;;) {
    const fs::path dot_git = dir / ".git";
    struct stat st {};
    if (::stat(dot_git.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;
      return repository_at(dir, dot_git, S_ISDIR(st.st_mode));
    }
    if (dir == dir.root_path()) return std::nullopt;
    dir = dir.parent_path();
    struct stat up {};
    if (::stat(dir.c_str(), &up) != 0 || up.st_dev != start.st_dev) return std::nullopt;
  }
}

// The pattern that matches exactly the file `name` in the folder `rel` of the work tree (empty:
// its top); nothing when the folder's name cannot be written in a pattern.
std::optional<std::string> anchored(const fs::path& rel, const std::string& name) {
  std::string pattern = "/";
  for (const auto& part : rel) {
    for (const char c : part.string()) {
      if (c == '\n' || c == '\r') return std::nullopt;
      if (c == '\\' || c == '*' || c == '?' || c == '[') pattern += '\\';
      pattern += c;
    }
    pattern += '/';
  }
  return pattern + name;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// Adds the lines of `wanted` that `info/exclude` of `common_dir` lacks, under one heading.
void add_missing(const fs::path& common_dir, const std::vector<std::string>& wanted) {
  using safe_files::UniqueFd;
  try {
    const UniqueFd common = safe_files::open_folder(common_dir);
    const UniqueFd info = safe_files::open_folder_below(common.get(), "info", 0777);
    const UniqueFd file(::openat(info.get(), "exclude",
                                 O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                 0666));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMostExcludeBytes)
      return;
    const std::string text = safe_files::read_all(file.get());
    const auto present = lines_of(text);
    std::string added;
    for (const auto& line : wanted)
      if (std::find(present.begin(), present.end(), line) == present.end()) added += line + "\n";
    if (added.empty()) return;
    if (std::find(present.begin(), present.end(), kExcludeHeading) == present.end())
      added = std::string(kExcludeHeading) + "\n" + added;
    if (!text.empty() && text.back() != '\n') added = "\n" + added;
    safe_files::write_all(file.get(), added);
  } catch (const std::system_error&) {
    // A repository that cannot be written shows the files, as it would without the list.
  }
}

}  // namespace

void exclude_from_git(const fs::path& folder, const std::vector<std::string>& names) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return;
  const auto repository = enclosing_repository(real);
  if (!repository) return;
  const fs::path rel = real.lexically_relative(repository->top);
  if (rel.empty()) return;
  std::vector<std::string> wanted;
  for (const auto& name : names) {
    auto pattern = anchored(rel == "." ? fs::path() : rel, name);
    if (!pattern) return;
    wanted.push_back(*pattern);
  }
  add_missing(repository->common_dir, wanted);
}

}  // namespace orvane::sync
