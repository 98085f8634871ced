#include "core/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "platform/scopes/path_scope.h"
#include "plugin_fixture.h"

namespace orvane {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// A check that resolved a path, then a folder on it replaced by a link to somewhere else: every
// operation on the checked path must fail rather than follow the link.
class LinkSwap : public ::testing::Test {
 protected:
  LinkSwap() {
    fs::create_directories(home.home() / "Documents/exports");
    checked = *resolve_for_scope(home.home() / "Documents/exports/out.txt");
    fs::rename(home.home() / "Documents/exports", home.root() / "moved-away");
    fs::create_symlink(home.outside(), home.home() / "Documents/exports");
  }

  static bool fails_with_a_link_error(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const std::system_error& e) {
      return e.code() == std::errc::not_a_directory ||
             e.code() == std::errc::too_many_symbolic_link_levels;
    }
    return false;
  }

  TempHome home;
  fs::path checked;
};

TEST_F(LinkSwap, NoOperationFollowsALinkSwappedInAfterTheCheck) {
  EXPECT_TRUE(fails_with_a_link_error(
      [&] { safe_files::open_file(checked, O_WRONLY | O_CREAT | O_TRUNC); }));
  EXPECT_TRUE(fails_with_a_link_error([&] { safe_files::replace_file(checked, "data"); }));
  EXPECT_TRUE(fails_with_a_link_error([&] { safe_files::make_folder(checked, true); }));
  EXPECT_TRUE(fails_with_a_link_error([&] { safe_files::remove_entry(checked); }));
  EXPECT_TRUE(fs::is_empty(home.outside()));
}

TEST_F(LinkSwap, AFileLinkInPlaceOfTheFileIsNotFollowed) {
  const fs::path file = home.home() / "Documents/report.txt";
  TempHome::write(home.outside() / "target.txt", "keep");
  fs::create_symlink(home.outside() / "target.txt", file);
  EXPECT_TRUE(fails_with_a_link_error([&] { safe_files::open_file(file, O_WRONLY | O_TRUNC); }));
  // Replacing the whole file replaces the link itself; the file it pointed at stays as it was.
  safe_files::replace_file(file, "new");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(TempHome::read(file), "new");
  EXPECT_EQ(TempHome::read(home.outside() / "target.txt"), "keep");
}

TEST(SafeFiles, ReplaceFileKeepsOrSetsTheModeAndLeavesNoTemporaryFile) {
  TempHome home;
  const fs::path file = home.home() / "Documents/a.txt";
  TempHome::write(file, "old");
  fs::permissions(file, fs::perms(0640));
  const fs::path hard_link = home.home() / "Documents/a.bak";
  fs::create_hard_link(file, hard_link);

  safe_files::replace_file(file, "new");
  EXPECT_EQ(TempHome::read(file), "new");
  EXPECT_EQ(TempHome::mode_of(file), 0640u);
  EXPECT_EQ(TempHome::read(hard_link),
            "old");  // a new file took the name; nothing was rewritten in place

  safe_files::replace_file(file, "secret", 0600);
  EXPECT_EQ(TempHome::mode_of(file), 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(SafeFiles, RefusesWhatIsNotARegularFile) {
  TempHome home;
  const fs::path fifo = home.home() / "Documents/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Neither end blocks waiting for the other side of the pipe.
  EXPECT_THROW(safe_files::open_file(fifo, O_RDONLY), std::system_error);
  EXPECT_THROW(safe_files::open_file(fifo, O_WRONLY), std::system_error);
  EXPECT_THROW(safe_files::open_file(home.home() / "Documents", O_RDONLY), std::system_error);
}

// The lowest descriptor limit under which `fn` still has `spare` descriptors free, in force while
// it runs.
void with_few_descriptors(int spare, const std::function<void()>& fn) {
  int highest = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit few = old;
  few.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  try {
    fn();
  } catch (...) {
    ::setrlimit(RLIMIT_NOFILE, &old);
    throw;
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST(SafeFiles, ARecursiveRemoveNeedsFewDescriptorsHoweverDeepTheTree) {
  TempHome home;
  // 300 levels, each with a file, a link out of the tree and a second folder holding a file, so
  // the walk climbs back to every level and goes on there.
  const fs::path top = home.home() / "Documents/deep";
  fs::path level = top;
  for (int i = 0; i < 300; ++i) {
    fs::create_directories(level / "side");
    TempHome::write(level / "side/f", "s");
    TempHome::write(level / "f", "f");
    fs::create_directory_symlink(home.outside(), level / "out");
    level /= "d";
  }
  fs::create_directories(level);
  TempHome::write(home.outside() / "keep.txt", "keep");

  with_few_descriptors(8, [&] { safe_files::remove_tree(top); });
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_EQ(TempHome::read(home.outside() / "keep.txt"), "keep");

  // Beyond the depth limit the walk stops with an error, having followed nothing.
  fs::path too_deep = top;
  for (int i = 0; i < 600; ++i) too_deep /= "d";
  fs::create_directories(too_deep);
  try {
    safe_files::remove_tree(top);
    ADD_FAILURE() << "a tree of 600 levels was removed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::filename_too_long);
  }
}

}  // namespace
}  // namespace orvane
