/*
 * Tests is_on_path(), which looks a bare program name up in a colon-separated PATH string, and
 * run_command(), which runs an argv directly without a shell. run_command() returns the exit code,
 * or throws when the program cannot start or is killed. A fixture builds a temporary bin directory
 * holding one executable file, one plain file and one directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sysdeps/process.h"

namespace orvane::sysdeps {
namespace {

namespace fs = std::filesystem;

// bin/ holds an executable "tool", a non-executable "notes" and a directory "folder".
class PathLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, and it is
    // read back as the new folder's name.
    char pattern[] = "/tmp/orvane-sysdeps-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    bin_ = (root_ / "bin").string();
    fs::create_directories(root_ / "bin" / "folder");
    std::ofstream(root_ / "bin" / "tool") << "#!/bin/sh\n";
    std::ofstream(root_ / "bin" / "notes") << "text\n";
    // Only the mode bits tell tool and notes apart, since both are regular files.
    chmod((root_ / "bin" / "tool").c_str(), 0755);
    chmod((root_ / "bin" / "notes").c_str(), 0644);
  }
  // Runs even when an assertion fails, so no temporary folder is left behind.
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::string bin_;
};

TEST_F(PathLookupTest, FindsOnlyExecutableFilesByBareName) {
  std::string elsewhere = (root_ / "missing").string();
  EXPECT_TRUE(is_on_path("tool", bin_));
  // The empty entry between the colons is skipped and the search goes on to the later entries.
  EXPECT_TRUE(is_on_path("tool", elsewhere + "::" + bin_));
  EXPECT_FALSE(is_on_path("tool", elsewhere));
  EXPECT_FALSE(is_on_path("tool", ""));
  EXPECT_FALSE(is_on_path("notes", bin_));
  EXPECT_FALSE(is_on_path("folder", bin_));
  // A name containing a slash is not joined onto PATH entries.
  EXPECT_FALSE(is_on_path("bin/tool", root_.string()));
  EXPECT_FALSE(is_on_path("", bin_));
}

TEST_F(PathLookupTest, EmptyEntryDoesNotMeanWorkingDirectory) {
  fs::path previous = fs::current_path();
  // Moving into bin_ means tool would be found if an empty entry stood for the working directory.
  // The previous directory is restored before the check so that a failure does not leave the
  // process elsewhere.
  fs::current_path(bin_);
  bool found = is_on_path("tool", ":/nonexistent:");
  fs::current_path(previous);
  EXPECT_FALSE(found);
}

TEST(RunCommand, ReturnsExitCodeAndPassesArgumentsWithoutShell) {
  EXPECT_EQ(run_command({"true"}), 0);
  EXPECT_EQ(run_command({"sh", "-c", "exit 7"}), 7);
  // A shell would expand "$0"/glob characters; a direct exec hands them over verbatim.
  EXPECT_EQ(run_command({"test", "$HOME*", "=", "$HOME*"}), 0);
}

TEST(RunCommand, ThrowsWhenProgramCannotStartOrIsKilled) {
  EXPECT_THROW(run_command({"orvane-no-such-program"}), std::runtime_error);
  // Death by SIGKILL throws instead of returning an exit code.
  EXPECT_THROW(run_command({"sh", "-c", "kill -9 $$"}), std::runtime_error);
}

}  // namespace
}  // namespace orvane::sysdeps
