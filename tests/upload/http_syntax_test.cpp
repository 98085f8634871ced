/*
 * Tests the HTTP syntax checks used on outgoing upload requests: media types, header names and
 * values, and the quoting of a file name for a content disposition.
 */
#include "upload/http_syntax.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(HttpSyntaxTest, MediaTypes) {
  // A parameter value may be a token or a quoted string with backslash escapes, and spaces may
  // appear around the semicolons.
  for (const char* valid : {"image/png", "application/vnd.api+json", "text/plain; charset=utf-8",
                            "text/plain;charset=\"utf-8\"", "multipart/mixed; a=1 ; b=\"x\\\"y\""}) {
    EXPECT_TRUE(is_media_type(valid)) << valid;
  }
  // Rejected inputs include a trailing semicolon, a parameter without a value, an unclosed quote,
  // CR or LF anywhere and non-ASCII bytes.
  for (const char* invalid : {"", "png", "image/", "/png", "not a type", "image/png;",
                              "text/plain; charset", "text/plain; charset=\"open",
                              "text/plain\r\nX-Injected: 1", "image/png\n", "görsel/png"}) {
    EXPECT_FALSE(is_media_type(invalid)) << invalid;
  }
}

TEST(HttpSyntaxTest, HeaderNamesAndValues) {
  EXPECT_TRUE(is_http_token("X-Device-Name"));
  for (const char* name : {"", "Bad Name", "X:Y", "X\r\nY", "Ad\xc4\xb1"}) {
    EXPECT_FALSE(is_http_token(name)) << name;
  }
  // Tabs, spaces, UTF-8 bytes and the empty string are allowed in values, while CR, LF, DEL and
  // other control bytes are not.
  EXPECT_TRUE(is_header_value("Bearer a.b\tc \xc3\xa7"));
  EXPECT_TRUE(is_header_value(""));
  for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\x7f", "a\x01"}) {
    EXPECT_FALSE(is_header_value(value)) << value;
  }
}

TEST(HttpSyntaxTest, DispositionQuotingKeepsTheTextOnOneLineInsideItsQuotes) {
  EXPECT_EQ(disposition_quote("rapor 2024 ğüş.pdf"), "rapor 2024 ğüş.pdf");
  // Only the quote, CR and LF are percent-encoded; spaces and non-ASCII text pass through
  // unchanged.
  EXPECT_EQ(disposition_quote("a\"b\r\nc"), "a%22b%0D%0Ac");
}

}  // namespace
}  // namespace orvane
