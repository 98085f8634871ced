#include "sync/watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/xattr.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include "temp_dir.h"

namespace orvane::sync {
namespace {

using testing::TempDir;

// Collects reported paths; waits (bounded) for an expected one, as the kernel reports them
// asynchronously.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> paths;
  void add(const std::vector<std::string>& more) {
    std::lock_guard lock(mutex);
    paths.insert(more.begin(), more.end());
    cv.notify_all();
  }
  bool wait_for(const std::string& path) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return paths.count(path) > 0; });
  }
};

TEST(Watcher, ReportsChangesInNewFoldersAndDropsRemovedOnes) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "root/old");
  Reports reports;
  auto watcher = Watcher::create([&](const std::vector<std::string>& p) { reports.add(p); });
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->watch(tmp / "root"));
  EXPECT_EQ(watcher->watch_count(), 2u);

  testing::write_file(tmp / "root/a.txt", "1");
  EXPECT_TRUE(reports.wait_for((tmp / "root/a.txt").string()));
  // A folder created with a file in it at once: the file is reported even if it was written
  // before the new folder's watch began, and later changes inside are seen.
  testing::write_file(tmp / "root/new/deep/b.txt", "2");
  EXPECT_TRUE(reports.wait_for((tmp / "root/new/deep/b.txt").string()));
  testing::write_file(tmp / "root/new/deep/c.txt", "3");
  EXPECT_TRUE(reports.wait_for((tmp / "root/new/deep/c.txt").string()));
  EXPECT_EQ(watcher->watch_count(), 4u);

  std::filesystem::remove_all(tmp / "root/new");
  std::filesystem::remove_all(tmp / "root/old");
  EXPECT_TRUE(reports.wait_for((tmp / "root/old").string()));
  for (int i = 0; i < 100 && watcher->watch_count() != 1u; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(watcher->watch_count(), 1u);
}

}  // namespace
}  // namespace orvane::sync

namespace orvane::sync {
namespace {

TEST(Watcher, FoldersMadeWhileEventsWereLostAreWatched) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "root");
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 16384;
  limit_file >> limit;
  // The handler holds the watcher's thread at its first report, so the kernel's queue fills up.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  bool first = true;
  Reports reports;
  auto watcher = Watcher::create([&](const std::vector<std::string>& p) {
    if (std::exchange(first, false)) {
      entered.set_value();
      released.wait();
    }
    reports.add(p);
  });
  testing::write_file(tmp / "root/a.txt", "a");
  testing::write_file(tmp / "root/b.txt", "b");
  ASSERT_TRUE(watcher->watch(tmp / "root"));
  testing::write_file(tmp / "root/start.txt", "0");
  entered.get_future().wait();
  // Changes of mode, the cheapest events, alternating between two files: the kernel merges an
  // event with an identical one just before it.
  using std::filesystem::perms;
  for (size_t i = 0; i <= limit; ++i)
    std::filesystem::permissions(tmp / (i % 2 ? "root/a.txt" : "root/b.txt"),
                                 i % 4 < 2 ? perms::owner_read : perms::owner_all);
  std::filesystem::create_directories(tmp / "root/made");
  release.set_value();
  EXPECT_TRUE(reports.wait_for((tmp / "root").string()));  // the overflow
  testing::write_file(tmp / "root/made/late.txt", "1");
  EXPECT_TRUE(reports.wait_for((tmp / "root/made/late.txt").string()));
}

// A folder's own attributes hold no file: a root's identity attribute written after each commit
// must not make the whole root look changed, while a subfolder's change of mode is still told by
// name and a new mode of the root itself (its files may be readable now) is reported.
TEST(Watcher, AFoldersOwnAttributesReportItOnlyWhenItsModeChanges) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "root/sub");
  std::filesystem::permissions(tmp / "root", std::filesystem::perms::owner_all);
  Reports reports;
  auto watcher = Watcher::create([&](const std::vector<std::string>& p) { reports.add(p); });
  ASSERT_TRUE(watcher->watch(tmp / "root"));
  const std::string root = (tmp / "root").string();
  ASSERT_EQ(::setxattr(root.c_str(), "user.test", "1", 1, 0), 0) << std::strerror(errno);
  std::filesystem::permissions(tmp / "root", std::filesystem::perms::owner_all);  // as it was
  std::filesystem::permissions(tmp / "root/sub", std::filesystem::perms::owner_all);
  testing::write_file(tmp / "root/after.txt", "1");  // reported after the events above
  EXPECT_TRUE(reports.wait_for((tmp / "root/sub").string()));
  EXPECT_TRUE(reports.wait_for((tmp / "root/after.txt").string()));
  {
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.paths.count(root), 0u);
  }
  std::filesystem::permissions(tmp / "root", std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
  EXPECT_TRUE(reports.wait_for(root));
  std::filesystem::permissions(tmp / "root", std::filesystem::perms::owner_all);
}

TEST(Watcher, QueueOverflowReportsTheWatchedRoots) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "r1");
  std::filesystem::create_directories(tmp / "r2/sub");
  auto watcher = Watcher::create([](const std::vector<std::string>&) {});
  ASSERT_TRUE(watcher->watch(tmp / "r1"));
  ASSERT_TRUE(watcher->watch(tmp / "r2"));
  alignas(inotify_event) char buffer[sizeof(inotify_event)] = {};
  auto* ev = reinterpret_cast<inotify_event*>(buffer);
  ev->wd = -1;
  ev->mask = IN_Q_OVERFLOW;
  EXPECT_EQ(watcher->decode(buffer, sizeof buffer),
            (std::vector<std::string>{(tmp / "r1").string(), (tmp / "r2").string()}));
}

}  // namespace
}  // namespace orvane::sync
