#include "sync/git_exclude.h"

#include <gtest/gtest.h>

#include <functional>

#include "temp_dir.h"

namespace orvane::sync {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::string_literals;

const std::vector<std::string> kNames = {".trevix-root", ".trevix-root.tmp-*"};

// Runs git in `folder`, which must succeed; answers what it said.
std::string git(const fs::path& folder, const std::string& command) {
  const std::string said =
      testing::run("cd '" + folder.string() +
                   "' && git -c user.name=t -c user.email=t@example.org "
                   "-c init.defaultBranch=main -c protocol.file.allow=always " +
                   command + " 2>&1 || echo '(git failed)'");
  EXPECT_EQ(said.find("(git failed)"), std::string::npos) << command << ": " << said;
  return said;
}

// The exclude file git reads for the work tree holding `folder`.
fs::path exclude_of(const fs::path& folder) {
  std::string path = git(folder, "rev-parse --path-format=absolute --git-path info/exclude");
  if (!path.empty()) path.pop_back();
  return path;
}

// Whatever git is asked, it answers: the files the engine keeps in a folder are ignored by the
// repository that holds the folder, wherever it keeps its git directory and whatever the
// folder is called, and nothing else is.
TEST(GitExclude, TheRepositoryHoldingTheFolderIgnoresItsFilesAndNothingElse) {
  struct Case {
    std::string what;
    // Makes the repository below `tmp`; answers the synced folder.
    std::function<fs::path(const fs::path& tmp)> make;
    std::function<void(const fs::path& tmp)> after = nullptr;
  };
  const Case cases[] = {
      {"the folder is the work tree",
       [](const fs::path& tmp) {
         git(tmp, "init -q repo");
         return tmp / "repo";
       }},
      {"a folder with pattern characters in its name, inside the work tree",
       [](const fs::path& tmp) {
         git(tmp, "init -q repo");
         return tmp / "repo" / "Docs [2024]" / "a*b?c\\d";
       }},
      {"a repository made without the info folder",
       [](const fs::path& tmp) {
         git(tmp, "init -q --template= repo");
         return tmp / "repo";
       }},
      {"the user's own exclude lines, the last without its newline, stay in force",
       [](const fs::path& tmp) {
         git(tmp, "init -q repo");
         write_file(tmp / "repo/.git/info/exclude", "# mine\n*.log");
         write_file(tmp / "repo/debug.log", "ignored by the user\n");
         return tmp / "repo";
       },
       [](const fs::path& tmp) {
         EXPECT_EQ(read_file(tmp / "repo/.git/info/exclude").rfind("# mine\n*.log\n#", 0), 0u);
       }},
      {"a repository inside another one: only the inner one holds the folder",
       [](const fs::path& tmp) {
         git(tmp, "init -q outer");
         git(tmp / "outer", "init -q inner");
         write_file(tmp / "outer/.git/info/exclude", "");
         return tmp / "outer/inner/Docs";
       },
       [](const fs::path& tmp) { EXPECT_EQ(read_file(tmp / "outer/.git/info/exclude"), ""); }},
      {"a submodule, whose git directory is inside the superproject's",
       [](const fs::path& tmp) {
         git(tmp, "init -q lib");
         git(tmp / "lib", "commit -q --allow-empty -m lib");
         git(tmp, "init -q super");
         git(tmp / "super", "submodule add -q '" + (tmp / "lib").string() + "' lib");
         EXPECT_TRUE(fs::is_regular_file(tmp / "super/lib/.git"));
         return tmp / "super" / "lib";
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir tmp;
    const fs::path folder = k.make(tmp.path());
    write_file(folder / "kept.txt", "the user's\n");
    write_file(folder / ".trevix-root", "id\n");
    write_file(folder / ".trevix-root.tmp-0123", "id\n");
    // A name only like the marker's, and a marker in a folder the engine did not name.
    write_file(folder / ".trevix-rootx", "the user's\n");
    write_file(folder / "sub" / ".trevix-root", "the user's\n");
    exclude_from_git(folder, kNames);
    const std::string listed = read_file(exclude_of(folder));
    exclude_from_git(folder, kNames);
    EXPECT_EQ(read_file(exclude_of(folder)), listed);  // listed once, however often asked
    // What git counts as untracked and not ignored, named from the folder.
    EXPECT_EQ(git(folder, "ls-files -z --others --exclude-standard ."),
              ".trevix-rootx\0kept.txt\0sub/.trevix-root\0"s);
    if (k.after) k.after(tmp.path());
  }
}

// A `.git` that names no git directory holds no work tree: nothing is written where it points.
TEST(GitExclude, NothingIsWrittenWhereNoRepositoryIs) {
  TempDir tmp;
  fs::create_directories(tmp / "elsewhere");
  write_file(tmp / "folder/.git", "gitdir: ../elsewhere\n");
  exclude_from_git(tmp / "folder", kNames);
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

}  // namespace
}  // namespace orvane::sync
