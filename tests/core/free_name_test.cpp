/*
 * Tests numbered_name, which puts " (n)" before the last extension and shortens the result to
 * kLongestFileName bytes without splitting a UTF-8 character. Also tests claim_free_name, which
 * offers candidate names to a callback until one returns true. Real files in a temporary directory
 * check that rename_without_replacing and copy_without_replacing never overwrite what is already
 * there.
 */
#include "core/free_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// n = 0 leaves the name unchanged. Only the last dot splits, so "a.tar.gz" is numbered before
// ".gz". A leading-dot name has no extension, and a trailing dot stays after the number.
TEST(FreeNameTest, NumbersBeforeTheLastExtension) {
  const struct {
    const char* name;
    unsigned n;
    const char* expected;
  } cases[] = {
      {"a.txt", 0, "a.txt"},           {"a.txt", 1, "a (1).txt"},
      {"a.tar.gz", 2, "a.tar (2).gz"}, {"Makefile", 3, "Makefile (3)"},
      {".bashrc", 1, ".bashrc (1)"},   {"rapor.", 1, "rapor (1)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

// Checks only each sequence's length from its lead byte and that the following bytes are 10xxxxxx.
// A stray continuation byte (0x80–0xBF) gives length 0 and fails. Overlong forms are not checked.
bool whole_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// Worked sizes: 251 + " (1)" (4 bytes) + ".txt" = 259, so the base is cut to 247 to make 255. With
// " (12)" (5 bytes) it is cut to 246.
TEST(FreeNameTest, ALongNameIsShortenedToFitKeepingItsExtensionAndWholeCharacters) {
  const std::string ascii(251, 'a');        // with ".txt": 255 bytes
  std::string sh;  // "ş" is two bytes: a cut at an odd length would split one
  for (int i = 0; i < 124; ++i) sh += "ş";  // 248 bytes
  const struct {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {ascii + ".txt", 1, std::string(247, 'a') + " (1).txt"},
      {ascii + ".txt", 12, std::string(246, 'a') + " (12).txt"},
      {std::string(240, 'a') + ".txt", 1, std::string(240, 'a') + " (1).txt"},  // fits as it is
      {sh + ".pdf", 1, sh.substr(0, 246) + " (1).pdf"},                         // 247 would split "ş"
      {std::string(255, 'b'), 3, std::string(251, 'b') + " (3)"},
      // An extension that leaves no room for a base is cut instead.
      {"a." + std::string(253, 'x'), 1, "a." + std::string(249, 'x') + " (1)"},
  };
  // The last case keeps "a" and ".": the 253-byte extension loses 4 bytes, and the number goes at
  // the end (2 + 249 + 4 = 255).
  for (const auto& c : cases) {
    const std::string numbered = numbered_name(c.name, c.n);
    EXPECT_EQ(numbered, c.expected) << c.name.size() << " bytes, n=" << c.n;
    EXPECT_LE(numbered.size(), kLongestFileName);
    EXPECT_TRUE(whole_utf8(numbered)) << numbered;
  }
}

TEST(FreeNameTest, PlacesBesideWhatIsThereAndReplacesNothing) {
  const fs::path dir = fs::path(::testing::TempDir()) / "free-name-place";
  fs::remove_all(dir);
  fs::create_directories(dir);
  write(dir / "a.txt", "first");
  write(dir / "a (1).txt", "second");
  write(dir / "incoming", "new");

  // A false return (name taken) moves claim_free_name to the next number. "a.txt" and "a (1).txt"
  // exist, so the rename lands at "a (2).txt", which is the name returned.
  const std::string placed = claim_free_name("a.txt", [&](const std::string& candidate) {
    return rename_without_replacing(AT_FDCWD, (dir / "incoming").string(), AT_FDCWD,
                                    (dir / candidate).string());
  });

  EXPECT_EQ(placed, "a (2).txt");
  EXPECT_EQ(read(dir / "a.txt"), "first");
  EXPECT_EQ(read(dir / "a (1).txt"), "second");
  EXPECT_EQ(read(dir / "a (2).txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "incoming"));
}

// Where the file system has neither the no-replace rename nor hard links, the copy lands the same
// way: the first free name, the bytes and mode of the file, nothing replaced, the source gone.
TEST(FreeNameTest, TheCopyPlacesBesideWhatIsThereAndReplacesNothing) {
  const fs::path dir = fs::path(::testing::TempDir()) / "free-name-copy";
  fs::remove_all(dir);
  fs::create_directories(dir);
  write(dir / "a.txt", "first");
  const std::string content(200000, 'z');
  write(dir / "incoming", content);
  fs::permissions(dir / "incoming", fs::perms::owner_read | fs::perms::owner_write);

  const std::string placed = claim_free_name("a.txt", [&](const std::string& candidate) {
    return copy_without_replacing(AT_FDCWD, (dir / "incoming").string(), AT_FDCWD,
                                  (dir / candidate).string());
  });

  EXPECT_EQ(placed, "a (1).txt");
  EXPECT_EQ(read(dir / "a.txt"), "first");
  EXPECT_EQ(read(dir / "a (1).txt"), content);
  EXPECT_EQ(fs::status(dir / "a (1).txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir / "incoming"));

  // A source that is gone fails and makes nothing at the target.
  EXPECT_THROW(copy_without_replacing(AT_FDCWD, (dir / "gone").string(), AT_FDCWD,
                                      (dir / "b.txt").string()),
               std::system_error);
  // The failed copy must leave no partial file under the target name.
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
}

// The callback refuses every name. claim_free_name must then offer exactly kLastNameNumber + 1
// candidates and throw a system_error with EEXIST.
TEST(FreeNameTest, EveryNameTakenFailsWithEexist) {
  unsigned offered = 0;
  try {
    claim_free_name("a.txt", [&](const std::string&) {
      ++offered;
      return false;
    });
    FAIL() << "no name was free";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EEXIST);
  }
  EXPECT_EQ(offered, kLastNameNumber + 1);
}

}  // namespace
}  // namespace orvane
