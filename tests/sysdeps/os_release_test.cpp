/*
 * Tests parse_os_release(), which reads ID and ID_LIKE out of os-release text using shell-like
 * quoting rules and returns them as an OsRelease. The cases cover quoting, escapes, comments, line
 * endings, repeated keys and input it must skip.
 */
#include <gtest/gtest.h>

#include "sysdeps/os_release.h"

namespace orvane::sysdeps {
namespace {

struct ParseCase {
  const char* name;
  const char* text;
  OsRelease expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseOsReleaseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOsReleaseTest, ReadsIdAndIdLike) {
  // Every other key in the text is ignored; only ID and the split ID_LIKE list reach the result.
  EXPECT_EQ(parse_os_release(GetParam().text), GetParam().expected);
}

// Single quotes keep backslashes literally. Inside double quotes a backslash escapes only ", \, $
// and ` (so \x stays \x), and outside quotes it escapes any next character. ID_LIKE splits on runs
// of spaces, tabs or newlines. A # starts a comment only outside quotes. A quoted value may span
// lines, CR before LF is dropped and the later of two assignments wins. Malformed lines and an
// unclosed quote are dropped without losing the earlier values, and empty input gives an empty ID.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOsReleaseTest,
    testing::Values(
        ParseCase{"DebianFile",
                  "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                  "VERSION_ID=\"12\"\nID=debian\nHOME_URL=\"https://www.debian.org/\"\n",
                  {"debian", {}}},
        ParseCase{"MintWithDoubleQuotedIdLike",
                  "NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n",
                  {"linuxmint", {"ubuntu", "debian"}}},
        ParseCase{"SingleQuotesKeepBackslashes", "ID='a\\b'\nID_LIKE='rhel  centos\tfedora'\n",
                  {"a\\b", {"rhel", "centos", "fedora"}}},
        ParseCase{"DoubleQuoteEscapes", R"(ID="q\"d\\o\$l\`r\x")", {"q\"d\\o$l`r\\x", {}}},
        ParseCase{"UnquotedBackslashEscapesNextChar", "ID=my\\ distro\n", {"my distro", {}}},
        ParseCase{"QuotedHashIsNotAComment", "ID=\"x#y\"  # trailing comment\n", {"x#y", {}}},
        ParseCase{"CommentsBlankLinesAndIndentation",
                  "# ID=commented\n\n   # ID=also\n\t\nID=arch\n", {"arch", {}}},
        ParseCase{"QuotedValueSpansLines", "ID_LIKE=\"ubuntu\ndebian\"\nID=pop\n",
                  {"pop", {"ubuntu", "debian"}}},
        ParseCase{"CrLfLineEnds", "ID=fedora\r\nID_LIKE=\"rhel\"\r\n", {"fedora", {"rhel"}}},
        ParseCase{"LaterAssignmentWins", "ID=first\nID=second\n", {"second", {}}},
        ParseCase{"MalformedLinesSkipped", "garbage line\n=value\nID debian\nID-LIKE=x\nID=ok\n",
                  {"ok", {}}},
        ParseCase{"UnterminatedQuoteDropped", "ID=kept\nID_LIKE=\"never closed\nmore\n",
                  {"kept", {}}},
        ParseCase{"Empty", "", {"", {}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::sysdeps
