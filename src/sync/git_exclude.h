#pragma once
// Files the engine keeps in a synchronised folder are its own, and git is told so. Where the
// folder lies in a git work tree (it is the work tree, lies inside one, or is a linked work tree
// of a repository kept elsewhere), the repository's `info/exclude` lists them by their paths from
// the top of the work tree. Git then treats them as ignored files: `git status` and `git add -A`
// pass them over, `git stash -u` leaves them where they are, and checkout, merge and
// `git clean -x` replace or remove them without refusing. The list is the repository's own and
// untracked, so nothing the user's history holds changes. A repository that commits such a file
// keeps it tracked all the same.
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::sync {

// Lists `names` (file names in `folder`, as git patterns: `*` stands for any text) in the
// `info/exclude` of the repository whose work tree holds `folder`, each once. Nothing is written
// where no repository holds the folder, where what names one is not a git directory, or where
// the folder's path cannot be written as a pattern; failures are left unsaid (git then merely
// shows the files, as it would without this).
void exclude_from_git(const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace orvane::sync
