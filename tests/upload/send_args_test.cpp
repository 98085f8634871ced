/*
 * Checks decode_send_args, which turns an upload_send call's arguments into a SendArgs. The "args"
 * value may be an object keyed by name or an array in fixed order: id, url, method, field,
 * fileName, mime, fields, headers. The tests cover the values read, the defaults of the optional
 * keys and the exact CommandError text of each refusal. Every refusal inside "args" starts with
 * kPrefix.
 */
#include "upload/send_args.h"

#include <gtest/gtest.h>

#include "core/command_error.h"

namespace orvane {
namespace {

// Runs the decoder and returns the CommandError message, or "(decoded)" when decoding succeeds.
// Each failure case then compares one string, and a call that wrongly succeeds shows as a mismatch
// rather than as a missing exception. Any other exception type escapes and fails the test.
std::string failure_of(const Json& call_args) {
  try {
    decode_send_args("upload_send", call_args);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(decoded)";
}

// Shared start of every refusal found inside "args". A call with no "args" key at all gets its own
// text without this prefix.
const std::string kPrefix = "invalid args `args` for command `upload_send`: ";

// The method keeps the page's own case ("put" stays "put") while is_put() still reports true. An
// unknown key such as "extra" is skipped, and a field with an empty value is kept.
TEST(SendArgsTest, ObjectFormReadsEveryKeyAndIgnoresOthers) {
  const SendArgs args = decode_send_args(
      "upload_send", Json::parse(R"({"args": {
        "id": "u1", "url": "https://s/api/x", "method": "put", "field": "avatar",
        "fileName": "a.png", "mime": "image/png", "fields": [["folderId", "7"], ["a", ""]],
        "headers": [["Authorization", "Bearer t"]], "extra": {"ignored": true}}})"));
  EXPECT_EQ(args.id, "u1");
  EXPECT_EQ(args.url, "https://s/api/x");
  EXPECT_EQ(args.method, "put");
  EXPECT_TRUE(args.is_put());
  EXPECT_EQ(args.field, "avatar");
  EXPECT_EQ(args.file_name, "a.png");
  EXPECT_EQ(args.mime, "image/png");
  EXPECT_EQ(args.fields, (TextPairs{{"folderId", "7"}, {"a", ""}}));
  EXPECT_EQ(args.headers, (TextPairs{{"Authorization", "Bearer t"}}));
}

// Four spellings of one minimal call, two objects and two arrays. A null mime counts as absent,
// and trailing null and empty arrays in the array form count as missing elements. Each gives
// method POST, field "file", no mime and no fields or headers.
TEST(SendArgsTest, OptionalKeysTakeTheirDefaults) {
  for (const char* text : {R"({"args": {"id": "u", "url": "h", "fileName": "f"}})",
                           R"({"args": {"id": "u", "url": "h", "fileName": "f", "mime": null}})",
                           R"({"args": ["u", "h", "POST", "file", "f"]})",
                           R"({"args": ["u", "h", "POST", "file", "f", null, [], []]})"}) {
    const SendArgs args = decode_send_args("upload_send", Json::parse(text));
    EXPECT_EQ(args.method, "POST") << text;
    EXPECT_FALSE(args.is_put()) << text;
    EXPECT_EQ(args.field, "file") << text;
    EXPECT_EQ(args.file_name, "f") << text;
    EXPECT_EQ(args.mime, std::nullopt) << text;
    EXPECT_TRUE(args.fields.empty() && args.headers.empty()) << text;
  }
}

// Positions 2 to 7 fill method, field, fileName, mime, fields and headers, and "PUT" in capitals
// is a put as well.
TEST(SendArgsTest, ArrayFormFollowsTheKeyOrder) {
  const SendArgs args = decode_send_args(
      "upload_send",
      Json::parse(R"({"args": ["u", "h", "PUT", "doc", "f.txt", "text/plain", [["k", "v"]],
                               [["X-A", "1"]]]})"));
  EXPECT_TRUE(args.is_put());
  EXPECT_EQ(args.field, "doc");
  EXPECT_EQ(args.mime, "text/plain");
  EXPECT_EQ(args.fields, (TextPairs{{"k", "v"}}));
  EXPECT_EQ(args.headers, (TextPairs{{"X-A", "1"}}));
}

// A null method is refused while a null mime is accepted, so only mime takes null. A short array
// reports the first required position it lacks, so ["u"] names url before fileName. Nine elements
// exceed the eight keys and give a length error.
TEST(SendArgsTest, FailuresNameTheKey) {
  const struct {
    const char* call_args;
    std::string failure;
  } cases[] = {
      {R"({})", "command upload_send missing required key args"},
      {R"({"args": null})", kPrefix + "must be of type object or array, but is null"},
      {R"({"args": "u"})", kPrefix + "must be of type object or array, but is string"},
      {R"({"args": {"url": "h", "fileName": "f"}})", kPrefix + "missing field `id`"},
      {R"({"args": {"id": "u", "fileName": "f"}})", kPrefix + "missing field `url`"},
      {R"({"args": {"id": "u", "url": "h"}})", kPrefix + "missing field `fileName`"},
      {R"({"args": {"id": "u", "url": 5, "fileName": "f"}})",
       kPrefix + "`url` must be of type string, but is number"},
      {R"({"args": {"id": "u", "url": "h", "fileName": "f", "method": null}})",
       kPrefix + "`method` must be of type string, but is null"},
      {R"({"args": {"id": "u", "url": "h", "fileName": "f", "mime": 1}})",
       kPrefix + "`mime` must be of type string, but is number"},
      {R"({"args": {"id": "u", "url": "h", "fileName": "f", "fields": {"a": "b"}}})",
       kPrefix + "`fields` must be of type array, but is object"},
      {R"({"args": {"id": "u", "url": "h", "fileName": "f", "headers": [["a"]]}})",
       kPrefix + "`headers` must hold [name, value] pairs of strings, found [\"a\"]"},
      {R"({"args": {"id": "u", "url": "h", "fileName": "f", "fields": [["a", 1]]}})",
       kPrefix + "`fields` must hold [name, value] pairs of strings, found [\"a\",1]"},
      {R"({"args": ["u", "h", "POST", "file"]})", kPrefix + "missing field `fileName`"},
      {R"({"args": ["u"]})", kPrefix + "missing field `url`"},
      {R"({"args": ["u", "h", "POST", "file", "f", null, [], [], "more"]})",
       kPrefix + "invalid length 9, expected at most 8 elements"},
  };
  // Streaming the call text names the failing case in the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(Json::parse(c.call_args)), c.failure) << c.call_args;
  }
}

}  // namespace
}  // namespace orvane
