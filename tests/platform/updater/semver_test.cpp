/*
 * Checks parse_semver. It gives an empty optional for text that is not a strict semantic version.
 * The versions it accepts order by precedence: a prerelease sorts before its release, numeric
 * identifiers compare as numbers, and a leading v and build metadata are ignored.
 */
#include "platform/plugins/updater/semver.h"

#include <gtest/gtest.h>

namespace orvane::updater {
namespace {

TEST(SemVer, OrdersByPrecedence) {
  // Each version is older than the next one.
  const char* ascending[] = {"0.0.9",         "0.1.0-alpha",      "0.1.0-alpha.1",
                             "0.1.0-alpha.beta", "0.1.0-beta.2",  "0.1.0-beta.11",
                             "0.1.0-rc.1",    "0.1.0",            "0.1.1",
                             "0.2.0",         "0.10.0",           "1.0.0"};
  // Compares each neighbouring pair: beta.2 before beta.11 checks numeric comparison, and alpha
  // before alpha.1 checks that more fields rank higher.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto older = parse_semver(ascending[i]), newer = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(older && newer) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*older, *newer) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(*parse_semver("v1.2.3+build.5"), *parse_semver("1.2.3"));
}

TEST(SemVer, RejectsWhatIsNotASemanticVersion) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "-1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace orvane::updater
