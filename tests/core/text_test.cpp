#include "core/text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ToValidUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"g\xC3\xBC" "zel", "g\xC3\xBC" "zel"},            // ü stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // 4-byte emoji stays
      {"a\xFF" "b", "a" + R + "b"},                      // stray byte
      {"\xC3", R},                                       // truncated at the end
      {"\xE2\x82" "x", R + "x"},                         // truncated 3-byte sequence: one U+FFFD
      {"\xC0\xAF", R + R},                               // overlong: each byte replaced
      {"\xED\xA0\x80", R + R + R},                       // surrogate half
      {"\xF4\x90\x80\x80", R + R + R + R},               // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  EXPECT_EQ(percent_decode("plugin%3Ahttp%7Cfetch"), "plugin:http|fetch");
  EXPECT_EQ(percent_decode("app_show%20"), "app_show ");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%c3%bc"), "\xC3\xBC");
}

}  // namespace
}  // namespace orvane
