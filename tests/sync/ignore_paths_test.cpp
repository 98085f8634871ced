/*
 * Tests the ignore matcher and the mapping between local paths and server paths. Table-driven
 * cases cover built-in temporary names, gitignore-style patterns, negation and a folder's
 * .trevixignore. A differential test generates 150 random trees and pattern sets, asks git
 * check-ignore once for all of them, and requires the matcher, applied the way the scan walks, to
 * agree. The Paths tests check own roots, receive-only mirror copies, where each device's server
 * paths land locally, and the default mirror base.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "sync/ignore.h"
#include "sync/paths.h"
#include "temp_dir.h"

namespace orvane::sync {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(Ignore, Cases) {
  struct Case {
    std::vector<std::string> patterns;
    const char* path;
    bool dir;
    bool ignored;
  };
  // Patterns follow gitignore rules: a leading slash anchors to the root, a single star stays
  // within one component, ** spans components, and ! re-includes. A builtin folder name matches
  // only folders, a backslash escapes #, and trailing spaces are dropped.
  const Case cases[] = {
      {{}, "report.docx.trevix-tmp", false, true},
      {{}, ".trevix-tmp", false, true},
      {{}, "sub/.trevixignore", false, true},
      {{}, "report.tmp", false, false},
      {{"*.tmp"}, "report.tmp", false, true},
      {{"*.tmp"}, "deep/er/report.tmp", false, true},
      {builtin_ignore(), "x/node_modules", true, true},
      {builtin_ignore(), "x/node_modules", false, false},  // a file of that name is kept
      {builtin_ignore(), "node_modules/pkg/index.js", false, true},
      {builtin_ignore(), "~$doc.docx", false, true},
      {{"/build"}, "build", true, true},
      {{"/build"}, "src/build", true, false},
      {{"doc/*.md"}, "doc/a.md", false, true},
      {{"doc/*.md"}, "doc/x/a.md", false, false},
      {{"doc/**/*.md"}, "doc/x/y/a.md", false, true},
      {{"**/cache"}, "a/b/cache", true, true},
      {{"logs/**"}, "logs/a/b", false, true},
      {{"*.log", "!keep.log"}, "keep.log", false, false},
      {{"*.log", "!keep.log"}, "other.log", false, true},
      {{"[a-c]?.txt"}, "b1.txt", false, true},
      {{"[!a-c]?.txt"}, "b1.txt", false, false},
      {{"\\#hash"}, "#hash", false, true},
      {{"# comment"}, "# comment", false, false},
      {{"trailing   "}, "trailing", false, true},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    // Each case gets a fresh matcher rooted at the temp folder, and case paths are relative to it.
    auto m = build_ignore(tmp.path(), c.patterns);
    EXPECT_EQ(is_ignored(&*m, tmp / c.path, c.dir), c.ignored) << c.path;
  }
  // A null matcher still applies the built-in temporary names but no patterns.
  EXPECT_TRUE(is_ignored(nullptr, "/x/a.trevix-tmp", false));
  EXPECT_FALSE(is_ignored(nullptr, "/x/a.tmp", false));
}

TEST(Ignore, PatternsFromTheServiceAnswer) {
  using List = std::optional<std::vector<std::string>>;
  // The defaults, global and device lists join in that order, and non-string items such as 5 are
  // dropped, giving a, b, c.
  EXPECT_EQ(ignore_from_answer(R"({"defaults":["a"],"device":["c",5],"global":["b"]})"),
            (List{{"a", "b", "c"}}));
  // A defaults value that is not a list falls back to builtin_ignore(), and an empty global list
  // adds nothing.
  EXPECT_EQ(ignore_from_answer(R"({"defaults":"x","global":[]})"), List{builtin_ignore()});
  EXPECT_EQ(ignore_from_answer("[1]"), List{builtin_ignore()});  // JSON, but no patterns
  // Only text that is not JSON answers nullopt.
  EXPECT_EQ(ignore_from_answer("<html>"), std::nullopt);         // keeps the previous list
}

TEST(Ignore, TrevixignoreLinesComeLastAndCanReInclude) {
  TempDir tmp;
  // The .trevixignore lines follow the given patterns, so !important.tmp overrides *.tmp.
  testing::write_file(tmp / ".trevixignore", "!important.tmp\nsecret/\n");
  auto m = build_ignore(tmp.path(), {"*.tmp"});
  EXPECT_FALSE(is_ignored(&*m, tmp / "important.tmp", false));
  EXPECT_TRUE(is_ignored(&*m, tmp / "other.tmp", false));
  EXPECT_TRUE(is_ignored(&*m, tmp / "secret/x.txt", false));  // decided by the parent folder
}

// Whether the scan's walk skips `rel`: a parent folder ignored, or the entry itself.
bool skipped(const IgnoreMatcher& m, const fs::path& root, const std::string& rel, bool dir) {
  std::string prefix;
  std::istringstream parts(rel);
  std::string part;
  std::vector<std::string> comps;
  while (std::getline(parts, part, '/')) comps.push_back(part);
  // Each ancestor is checked as a folder, shortest first, and the walk stops at the first ignored
  // one; git never looks inside an ignored folder either, so a negation cannot re-include a file
  // below it. For a/b/c it checks a, then a/b, then a/b/c itself.
  for (size_t i = 0; i + 1 < comps.size(); ++i) {
    prefix += (i ? "/" : "") + comps[i];
    if (is_ignored(&m, root / prefix, true)) return true;
  }
  return is_ignored(&m, root / rel, dir);
}

// Differential test: the walk's decision equals git's for generated patterns and trees.
TEST(Ignore, AgreesWithGitCheckIgnore) {
  // A missing git fails the test instead of skipping it.
  if (testing::run("git --version").find("git version") != 0)
    FAIL() << "git is needed for this test";
  // The names a and b and their pairs let random pieces such as a*, ?b and [!a] match some entries
  // and miss others.
  const std::vector<std::string> names{"a", "b", "ab", "ba"};
  const std::vector<std::string> pieces{"a",    "b",    "ab", "*",     "?",  "a*",  "*b",
                                        "[ab]", "[!a]", "**", "[a-b]", "?b", "a**", "**b"};
  // One repository; every case is a folder of its own with its own .gitignore, whose patterns
  // apply to that folder as a matcher's do to its root. One run of git answers them all.
  TempDir tmp;
  const fs::path repo = tmp / "repo";
  fs::create_directories(repo);
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::pair<std::string, bool>> entries;
  };
  std::vector<Case> cases;
  std::string list;
  // Seed N builds folder caseN, so every case is reproducible, and the check loop finds folder i+1
  // at index i.
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 gen(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
    const fs::path root = repo / ("case" + std::to_string(seed));
    Case c;
    // A random tree three levels deep.
    std::function<void(const std::string&, int)> grow = [&](const std::string& base, int depth) {
      for (const auto& name : names) {
        // About a third of the names are skipped at each level, and above depth 3 half the entries
        // become folders; depth 3 holds files only.
        if (pick(3) == 0) continue;
        std::string rel = base.empty() ? name : base + "/" + name;
        bool dir = depth < 3 && pick(2) == 0;
        c.entries.emplace_back(rel, dir);
        if (dir) {
          fs::create_directories(root / rel);
          grow(rel, depth + 1);
        } else {
          testing::write_file(root / rel, "x");
        }
      }
    };
    grow("", 1);
    // Each case gets five patterns, each sometimes negated, sometimes anchored, of one to three
    // components, and sometimes folder-only.
    for (int i = 0; i < 5; ++i) {
      std::string p;
      if (pick(4) == 0) p += "!";
      if (pick(4) == 0) p += "/";
      size_t count = 1 + pick(3);
      for (size_t k = 0; k < count; ++k) p += (k ? "/" : "") + pieces[pick(pieces.size())];
      if (pick(4) == 0) p += "/";
      c.patterns.push_back(p);
    }
    std::string gitignore;
    for (const auto& p : c.patterns) gitignore += p + "\n";
    testing::write_file(root / ".gitignore", gitignore);
    // Every entry, file or folder, is listed relative to the repository, one per line, for a
    // single check-ignore run.
    for (const auto& [rel, dir] : c.entries) list += root.filename().string() + "/" + rel + "\n";
    cases.push_back(std::move(c));
  }
  testing::write_file(tmp / "paths", list);
  // HOME, XDG_CONFIG_HOME and GIT_CONFIG_NOSYSTEM keep user and system git configuration, such as
  // global excludes, out of the comparison.
  const std::string env = "cd '" + repo.string() + "' && HOME='" + tmp.path().string() +
                          "' XDG_CONFIG_HOME='" + tmp.path().string() + "' GIT_CONFIG_NOSYSTEM=1 ";
  testing::run(env + "git init -q . >/dev/null 2>&1");
  std::set<std::string> ignored_by_git;
  // --no-index checks the listed paths although nothing is tracked; git prints each ignored path
  // back, one per line.
  std::istringstream out(testing::run(env + "git check-ignore --no-index --stdin < '" +
                                      (tmp / "paths").string() + "'"));
  for (std::string line; std::getline(out, line);) ignored_by_git.insert(line);
  // This guards against git answering nothing at all, which would otherwise read as nothing
  // ignored.
  ASSERT_FALSE(ignored_by_git.empty()) << "git check-ignore answered nothing";

  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string folder = "case" + std::to_string(i + 1);
    auto m = build_ignore(repo / folder, cases[i].patterns);
    for (const auto& [rel, dir] : cases[i].entries) {
      std::string patterns;
      for (const auto& p : cases[i].patterns) patterns += "  " + p + "\n";
      // For every generated entry, the matcher's verdict, with ancestors checked first, must equal
      // git's.
      EXPECT_EQ(skipped(*m, repo / folder, rel, dir), ignored_by_git.count(folder + "/" + rel) == 1)
          << "path " << rel << (dir ? "/" : "") << " with patterns:\n"
          << patterns;
    }
  }
}

TEST(Paths, OwnRoots) {
  RootCfg docs{"/Users/a/Documents", "Documents", "dir", "rw", true};
  EXPECT_EQ(to_rel(docs, "/Users/a/Documents/x/y.txt"), "Documents/x/y.txt");
  EXPECT_EQ(to_rel(docs, "/Users/a/Documents"), "Documents");
  // A sibling whose name only begins with the root's text lies outside the root.
  EXPECT_EQ(to_rel(docs, "/Users/a/Documents2/y.txt"), std::nullopt);
  // Trailing and doubled slashes in the server name collapse, and an empty server name maps the
  // root's contents to bare relative paths.
  EXPECT_EQ(to_rel(RootCfg{"/r", "Docs//", "dir", "rw", true}, "/r/a"), "Docs/a");
  EXPECT_EQ(to_rel(RootCfg{"/r", "", "dir", "rw", true}, "/r/a/b"), "a/b");
  // Names that are not UTF-8 have no server path: replacing their bytes would merge them.
  EXPECT_EQ(to_rel(docs, "/Users/a/Documents/x\xff/y.txt"), std::nullopt);
  RootCfg file{"/Users/a/a.txt", "Documents/a.txt", "file", "rw", true};
  // A file root maps only its own path, even written with a doubled slash.
  EXPECT_EQ(to_rel(file, "/Users/a//a.txt"), "Documents/a.txt");

  // A disabled root with the same server name comes first and a second enabled one last, so
  // disabled roots are passed over and the earlier enabled root wins.
  std::vector<RootCfg> roots{RootCfg{"/off", "Documents", "dir", "rw", false}, docs, file,
                             RootCfg{"/second", "Documents", "dir", "rw", true}};
  EXPECT_EQ(root_for_rel(roots, "Documents/x/y.txt")->local, "/Users/a/Documents/x/y.txt");
  EXPECT_EQ(root_for_rel(roots, "Documents")->local, "/Users/a/Documents");
  EXPECT_EQ(root_for_rel({file}, "Documents/a.txt")->local, "/Users/a/a.txt");
  // A file root has nothing below it.
  EXPECT_EQ(root_for_rel({file}, "Documents/a.txt/x"), std::nullopt);
  // Paths with .. or a leading slash place nothing, so a server path cannot leave a root.
  EXPECT_EQ(root_for_rel(roots, "Documents/../etc/passwd"), std::nullopt);
  EXPECT_EQ(root_for_rel(roots, "/Documents/x"), std::nullopt);
  EXPECT_EQ(root_for_rel({RootCfg{"/r", "", "dir", "rw", true}}, "a/b")->local, "/r/a/b");
}

// Which local files are copies in receive-only mirrors, and of what: the reverse of the
// placement, so a file that the placement puts elsewhere (a share wins over its device's whole
// mirror) or that a two-way share scans is none.
TEST(Paths, ReceiveOnlyCopies) {
  SyncConfig cfg;
  cfg.device_id = 1;
  cfg.mirror_root = "/m";
  cfg.roots = {RootCfg{"/home/a/Docs", "Docs", "dir", "rw", true}};
  // Mirror 44 is off and 43 mirrors only Pics. 42 has no slug, so its folder is device-42. Device
  // 50's whole mirror overlaps a share from that same device.
  cfg.mirrors = {MirrorCfg{42, "", true}, MirrorCfg{43, "Pics", true}, MirrorCfg{50, "", true},
                 MirrorCfg{44, "", false}};
  cfg.share_mirrors = {ShareMirrorCfg{9, "user1", 50, "mac", "Photos", "dir", "ro", true},
                       ShareMirrorCfg{10, "user3", 53, "pc", "Work", "dir", "rw", true}};
  const std::map<int64_t, std::string> slugs{{43, "laptop"}, {50, "desk"}};
  // Read-only shares come first, then the enabled mirrors in config order; the two-way share and
  // the disabled mirror are left out.
  EXPECT_EQ(receive_only_folders(cfg, slugs),
            (std::vector<fs::path>{"/m/user1/mac/Photos", "/m/device-42", "/m/laptop/Pics",
                                   "/m/desk"}));
  struct Case {
    const char* local;
    std::optional<std::pair<int64_t, std::string>> copy;
  };
  const Case cases[] = {
      {"/m/device-42/x/y.txt", std::pair<int64_t, std::string>{42, "x/y.txt"}},
      {"/m/laptop/Pics/a.jpg", std::pair<int64_t, std::string>{43, "Pics/a.jpg"}},
      {"/m/laptop/Music/a.mp3", std::nullopt},  // outside the mirrored folder
      {"/m/user1/mac/Photos/2024/a.jpg", std::pair<int64_t, std::string>{50, "Photos/2024/a.jpg"}},
      {"/m/desk/Photos/a.jpg", std::nullopt},  // the share places that file
      {"/m/desk/b.txt", std::pair<int64_t, std::string>{50, "b.txt"}},
      {"/m/user3/pc/Work/a.txt", std::nullopt},  // two-way
      {"/m/device-44/a.txt", std::nullopt},      // mirror turned off
      {"/home/a/Docs/a.txt", std::nullopt},
      {"/m/device-42", std::nullopt},
  };
  for (const auto& c : cases) {
    auto copy = receive_only_copy(cfg, slugs, c.local);
    EXPECT_EQ(copy ? std::optional(std::pair(copy->device_id, copy->rel)) : std::nullopt, c.copy)
        << c.local;
  }
}

TEST(Paths, LocalTargets) {
  SyncConfig cfg;
  cfg.device_id = 1;
  cfg.mirror_root = "/m";
  cfg.roots = {RootCfg{"/home/a/Docs", "Docs", "dir", "rw", true}};
  cfg.mirrors = {MirrorCfg{42, "", true}, MirrorCfg{1, "", true}, MirrorCfg{43, "Pics", true}};
  // Share 10's owner name would climb out of the mirror base, and share 11 has an empty share
  // path.
  cfg.share_mirrors = {ShareMirrorCfg{9, "user1", 50, "mac", "Photos", "dir", "ro", true},
                       ShareMirrorCfg{10, "../evil", 51, "mac", "x", "dir", "ro", true},
                       ShareMirrorCfg{11, "user2", 52, "pc", "", "dir", "ro", true}};
  // The slug ".." for device 44 is used after the table.
  const std::map<int64_t, std::string> slugs{{43, "laptop"}, {44, ".."}};
  struct Case {
    int64_t device;
    const char* rel;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {1, "Docs/a.txt", "/home/a/Docs/a.txt"},
      {1, "Other/a.txt", std::nullopt},  // own tree without a root: mirrors are not consulted
      {42, "x/y.txt", "/m/device-42/x/y.txt"},
      {43, "Pics/a.jpg", "/m/laptop/Pics/a.jpg"},
      {43, "Music/a.mp3", std::nullopt},
      {50, "Photos/2024/a.jpg", "/m/user1/mac/Photos/2024/a.jpg"},
      {50, "Photosx/a.jpg", std::nullopt},
      {51, "x/a", std::nullopt},  // owner name leaving the base
      {52, "", "/m/user2/pc"},    // an empty share path places only the empty path
      {52, "a.txt", std::nullopt},
      {42, "../../etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = local_target(cfg, slugs, c.device, c.rel);
    EXPECT_EQ(target ? std::optional<std::string>(target->string()) : std::nullopt, c.target)
        << c.device << " " << c.rel;
  }
  cfg.mirrors = {MirrorCfg{44, "", true}};
  EXPECT_EQ(local_target(cfg, slugs, 44, "a"), std::nullopt);  // a slug of ".." places nothing

  // With no mirror root set, the base is TrevixSync under HOME, and HOME is put back afterwards
  // for later tests.
  cfg.mirror_root.reset();
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/Users/a", 1);
  EXPECT_EQ(mirror_base(cfg), "/Users/a/TrevixSync");
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace orvane::sync
