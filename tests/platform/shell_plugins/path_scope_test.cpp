#include "platform/scopes/path_scope.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace orvane {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

class PathScopeTest : public ::testing::Test {
 protected:
  PathScopeTest() {
    TempHome::write(home.home() / "Documents/report.txt", "r");
    TempHome::write(home.outside() / "secret.txt", "s");
    fs::create_symlink(home.outside(), home.home() / "link-out");
    fs::create_symlink(home.home() / "Documents", home.home() / "Desktop/link-in");
    fs::create_symlink(home.outside() / "secret.txt", home.home() / "Documents/secret-link");
    fs::create_symlink("loop-b", home.home() / "loop-a");
    fs::create_symlink("loop-a", home.home() / "loop-b");
  }

  // The scope of "plugin:fs|write_file": the four user folders.
  PathScope write_scope() const {
    return PathScope(shell_access_authority().scope_of("plugin:fs|write_file"), home.folders());
  }

  std::string at(const std::string& relative) const { return (home.root() / relative).string(); }

  TempHome home;
};

TEST_F(PathScopeTest, AdmitsTheUserFoldersButNoHiddenFolderAndNothingOutside) {
  const PathScope scope = write_scope();
  const char* admitted[] = {
      "home/Documents/report.txt",
      "home/Documents/new/deeper/file.bin",  // not there yet
      "home/notes.txt",
      "home/Documents/../Desktop/x.txt",
      "home/Desktop/link-in/report.txt",  // a link that stays inside
      "home//Documents/./report.txt",
  };
  for (const char* path : admitted) EXPECT_TRUE(scope.admit(at(path))) << path;

  const char* refused[] = {
      "home/.ssh/id_ed25519",  // hidden folder of the home folder
      "home/.bashrc",
      "home/Downloads/.cache/x",  // hidden below a user folder too
      "home/.local/share/app/data.json",
      "outside/secret.txt",
      "home/../outside/secret.txt",
      "home/link-out/secret.txt",  // a link inside that points outside
      "home/link-out/new.txt",
      "home/Documents/secret-link",    // a file link pointing outside
      "home/link-out/../Documents/x",  // ".." taken from where the link leads
      "home/loop-a/x",                 // a loop of links
  };
  for (const char* path : refused) EXPECT_FALSE(scope.admit(at(path))) << path;

  EXPECT_FALSE(scope.admit("Documents/report.txt"));  // relative
  EXPECT_FALSE(scope.admit(""));
  EXPECT_FALSE(scope.admit(at("home/Documents/report.txt") + std::string("\0/../../x", 8)));
}

// ".." after a name that is not a real directory: the kernel never steps back over it, so the
// scope may not either. Taken on paper, "nothere/../link-out/secret.txt" would be judged as
// "link-out/secret.txt" without the link being followed, and then opened through it.
TEST_F(PathScopeTest, DotDotAfterAMissingNameOrAFileIsRefused) {
  const PathScope scope = write_scope();
  const char* refused[] = {
      "home/nothere/../link-out/secret.txt",             // a missing name, then a link out
      "home/nothere/deeper/../../Documents/report.txt",  // even when it would land inside
      "home/Documents/report.txt/../report.txt",         // a regular file
      "home/Documents/report.txt/../../link-out/secret.txt",
      "home/Documents/secret-link/../x",  // a link to a file outside
  };
  for (const char* path : refused) {
    EXPECT_FALSE(resolve_for_scope(at(path))) << path;
    EXPECT_FALSE(scope.admit(at(path))) << path;
  }
  // Through real directories ".." still resolves, and missing names after it are fine.
  EXPECT_EQ(resolve_for_scope(at("home/Documents/../Desktop/new/file.txt")),
            home.home() / "Desktop/new/file.txt");
}

TEST_F(PathScopeTest, MatchesTheResolvedPath) {
  const auto resolved = write_scope().admit(at("home/Desktop/link-in/../notes.txt"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved,
            home.home() / "notes.txt");  // link-in leads to Documents, whose parent is home
}

// Folder names compare byte for byte: "videos" is not "Videos".
TEST_F(PathScopeTest, NamesAreCaseSensitive) {
  UserFolders folders = home.folders();
  folders.video = home.outside() / "Videos";
  fs::create_directories(home.outside() / "Videos");
  fs::create_directories(home.outside() / "videos");
  const PathScope read_scope(shell_access_authority().scope_of("plugin:fs|read_text_file"),
                             folders);
  EXPECT_TRUE(read_scope.admit(at("outside/Videos/clip.txt")));
  EXPECT_FALSE(read_scope.admit(at("outside/videos/clip.txt")));
  EXPECT_FALSE(read_scope.admit(at("outside/VIDEOS/clip.txt")));
}

TEST_F(PathScopeTest, ADotIsMatchedOnlyWhereThePatternSpellsIt) {
  const UserFolders folders = home.folders();
  struct Case {
    const char* entry;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"$HOME/.ssh/*", "home/.ssh/config", true},
      {"$HOME/.ssh/*", "home/.ssh/.hidden", false},
      {"$HOME/*/notes.txt", "home/Documents/notes.txt", true},
      {"$HOME/*/notes.txt", "home/Documents/a/notes.txt", false},  // `*` stays in one name
      {"$HOME/**/notes.txt", "home/Documents/a/notes.txt", true},
      {"$HOME/**/notes.txt", "home/notes.txt", true},
      {"$HOME/**/notes.txt", "home/.ssh/notes.txt", false},
      {"$HOME/Doc?ments/*.txt", "home/Documents/report.txt", true},
      {"$APPDATA/**", "home/.local/share/app/store.json", true},  // the folder itself is literal
  };
  for (const Case& c : cases) {
    const auto pattern = PathPattern::from_entry(c.entry, folders);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->matches(*resolve_for_scope(at(c.path))), c.matches)
        << c.entry << " " << c.path;
  }
  EXPECT_THROW(PathPattern::from_entry("$TEMP/**", folders), std::invalid_argument);
  UserFolders unknown = folders;
  unknown.video.clear();
  EXPECT_FALSE(PathPattern::from_entry("$VIDEO/**", unknown));  // a folder the desktop lacks
}

TEST_F(PathScopeTest, RuntimeScopeGrowsWithPicks) {
  const PathScope scope = write_scope();
  RuntimeScope picks;
  const std::string picked = at("outside/export.csv");
  EXPECT_FALSE(scope.admit(picked, &picks));

  picks.allow_file(picked);
  EXPECT_TRUE(scope.admit(picked, &picks));
  EXPECT_FALSE(scope.admit(at("outside/other.csv"), &picks));

  fs::create_directories(home.outside() / "chosen/sub");
  picks.allow_folder(home.outside() / "chosen", false);
  EXPECT_TRUE(scope.admit(at("outside/chosen"), &picks));
  EXPECT_TRUE(scope.admit(at("outside/chosen/a.txt"), &picks));
  EXPECT_FALSE(scope.admit(at("outside/chosen/sub/b.txt"), &picks));
  EXPECT_FALSE(scope.admit(at("outside/chosen/.git"), &picks));

  picks.allow_folder(home.outside() / "chosen", true);
  EXPECT_TRUE(scope.admit(at("outside/chosen/sub/b.txt"), &picks));

  // A pick made through a link counts for where the link leads.
  RuntimeScope via_link;
  via_link.allow_file(home.home() / "link-out/secret.txt");
  EXPECT_TRUE(scope.admit(at("outside/secret.txt"), &via_link));

  // A new run starts with nothing picked.
  const RuntimeScope next_run;
  EXPECT_FALSE(scope.admit(picked, &next_run));
}

}  // namespace
}  // namespace orvane
