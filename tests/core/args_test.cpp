/*
 * Tests how Args reads typed values out of a command's JSON arguments and how each failure is
 * worded as a CommandError that names the command and key. They also cover to_wire on invalid
 * UTF-8, parse_json_noting_repeats (repeated keys, syntax errors, nesting depth) and
 * parse_peer_json (depth, size cap, syntax). Most checks compare the whole error text, so any
 * change to the wording in Args or the parsers must be made here too.
 */
#include "core/args.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Returns the CommandError's text, or "(no failure)" when the call succeeds, so an accepted value
// fails the EXPECT_EQ as a mismatched string. Other exception types are not caught and reach the
// test.
std::string failure_of(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(Args, MissingRequiredKeyNamesCommandAndKey) {
  const Json object = Json::parse(R"({"data":"ls\n"})");
  Args args("ssh_write", object);
  EXPECT_EQ(failure_of([&] { args.required<std::string>("sessionId"); }),
            "command ssh_write missing required key sessionId");
}

// When the whole argument value is null, an array, a string or a number, it is read as an object
// with no keys, so the missing-key text is given rather than a type error.
TEST(Args, ArgumentObjectThatIsNotAnObjectCountsAsMissingKeys) {
  for (const char* text : {"null", "[]", "\"x\"", "3"}) {
    const Json value = Json::parse(text);
    Args args("db_query", value);
    EXPECT_EQ(failure_of([&] { args.required<std::string>("sessionId"); }),
              "command db_query missing required key sessionId")
        << text;
  }
}

// "10" is a JSON string, so the library reader's own description follows the key and command in
// backquotes.
TEST(Args, WrongShapeGivesInvalidArgsWithTheReadersDescription) {
  const Json object = Json::parse(R"({"sessionId":"s","limit":"10"})");
  Args args("db_table_rows", object);
  EXPECT_EQ(failure_of([&] { args.required<int64_t>("limit"); }),
            "invalid args `limit` for command `db_table_rows`: type must be number, but is string");
}

// A key that is present with null is not missing: required reports the shape, while optional
// treats null as not given.
TEST(Args, RequiredNullIsTheWrongShapeNotMissing) {
  const Json object = Json::parse(R"({"sessionId":null})");
  Args args("db_close", object);
  EXPECT_EQ(failure_of([&] { args.required<std::string>("sessionId"); }),
            "invalid args `sessionId` for command `db_close`: type must be string, but is null");
}

TEST(Args, OptionalAbsentAndNullAreBothNotGiven) {
  const Json absent = Json::parse(R"({"key":"k"})");
  const Json null = Json::parse(R"({"key":"k","ttl":null})");
  EXPECT_EQ(Args("redis_set", absent).optional<int64_t>("ttl"), std::nullopt);
  EXPECT_EQ(Args("redis_set", null).optional<int64_t>("ttl"), std::nullopt);
  const Json given = Json::parse(R"({"ttl":30})");
  EXPECT_EQ(Args("redis_set", given).optional<int64_t>("ttl"), 30);
}

TEST(Args, OptionalOfWrongShapeStillFails) {
  const Json object = Json::parse(R"({"ttl":"soon"})");
  EXPECT_EQ(failure_of([&] { Args("redis_set", object).optional<int64_t>("ttl"); }),
            "invalid args `ttl` for command `redis_set`: type must be number, but is string");
}

// An empty reason marks an accepted value. 65535 is the largest uint16_t. 70000 and -1 fall
// outside that range, and 22.5 is not whole. "22" fails before any range check because it is a
// string.
TEST(Args, WholeNumbersMustFitTheirType) {
  struct Case {
    Json value;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {65535, ""},
      {70000, "integer 70000 is out of range for an unsigned 16-bit value"},
      {-1, "integer -1 is out of range for an unsigned 16-bit value"},
      {22.5, "number 22.5 is not a whole number"},
      {"22", "type must be number, but is string"},
  };
  for (const Case& c : cases) {
    const Json object{{"port", c.value}};
    Args args("ssh_connect", object);
    if (c.reason.empty()) {
      // An accepted value must equal the JSON library's own conversion, here 65535.
      EXPECT_EQ(args.required<std::uint16_t>("port"), c.value.get<std::uint16_t>());
      continue;
    }
    try {
      args.required<std::uint16_t>("port");
      ADD_FAILURE() << c.value.dump() << " was accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()),
                "invalid args `port` for command `ssh_connect`: " + c.reason);
    }
  }
  // 4294967296 is 2^32, one past the largest uint32_t, so it throws. -5 fits a signed int.
  const Json negative{{"n", -5}}, too_big{{"n", 4294967296LL}};
  EXPECT_EQ(Args("x", negative).required<int>("n"), -5);
  EXPECT_THROW(Args("x", too_big).required<std::uint32_t>("n"), CommandError);
}

// The keys differ from "sessionId" only in letter case, and neither matches it.
TEST(Args, KeysMatchExactly) {
  const Json object = Json::parse(R"({"SessionId":"s","sessionid":"t"})");
  EXPECT_EQ(failure_of([&] { Args("db_close", object).required<std::string>("sessionId"); }),
            "command db_close missing required key sessionId");
}

// The lone 0xFF byte becomes U+FFFD (EF BF BD) in the written text, and to_wire does not throw.
TEST(ToWire, InvalidUtf8InStringsIsReplacedNotThrown) {
  EXPECT_EQ(to_wire(Json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

// Values nested past the limit are refused while they are read, naming the top-level key they
// lie under; the limit itself still parses.
}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Empty key and under mean no repeat was found. A repeated top-level key is its own "under". The
// same name in sibling array elements or in different objects is not a repeat.
TEST(ParseJsonNotingRepeats, FindsTheFirstRepeatedKeyAndTheTopLevelKeyItLiesUnder) {
  struct Case {
    const char* text;
    const char* key;
    const char* under;
  };
  const Case cases[] = {
      {R"({"args":{"id":"a","url":"u","id":"b"}})", "id", "args"},
      {R"({"id":"a","id":"b"})", "id", "id"},
      {R"({"a":[{"x":1},{"x":2}],"b":{"c":{"d":1,"d":2}}})", "d", "b"},  // siblings in an array are fine
      {R"({"a":1,"b":{"a":2}})", "", ""},                                // same name, other object
  };
  for (const Case& c : cases) {
    const ParsedJson parsed = parse_json_noting_repeats(c.text);
    ASSERT_TRUE(parsed.valid) << c.text;
    EXPECT_EQ(parsed.repeated_key, c.key) << c.text;
    EXPECT_EQ(parsed.repeated_under, c.under) << c.text;
  }
  // With a repeated key the later value is the one kept.
  EXPECT_EQ(parse_json_noting_repeats(R"({"id":"a","id":"b"})").value["id"], "b");
}

TEST(ParseJsonNotingRepeats, RejectsWhatIsNotJson) {
  // Empty input, an unclosed object, a missing value, a trailing comma and text after the value
  // are all invalid.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{} x"}) {
    EXPECT_FALSE(parse_json_noting_repeats(text).valid) << text;
  }
}

// Values nested past the limit are refused while they are read, naming the top-level key they
// lie under; the limit itself still parses.
TEST(ParseJsonNotingRepeats, RefusesNestingPastTheLimit) {
  // nested(n) is n '[' followed by n ']', one value n levels deep.
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Exactly kMaxJsonDepth levels must parse. One more level is too deep with an empty "under",
  // because the outer array is not under any key.
  const ParsedJson at_limit = parse_json_noting_repeats(nested(kMaxJsonDepth));
  EXPECT_TRUE(at_limit.valid);
  EXPECT_FALSE(at_limit.too_deep);

  const struct {
    std::string text;
    const char* under;
  } cases[] = {
      {nested(kMaxJsonDepth + 1), ""},
      {"{\"path\":\"a\",\"value\":" + nested(300000) + "}", "value"},
      {"{\"v\":" + std::string(200, '[') + "{\"a\":" + nested(10) + "}", "v"},  // cut short too
  };
  for (const auto& c : cases) {
    const ParsedJson parsed = parse_json_noting_repeats(c.text);
    EXPECT_FALSE(parsed.valid);
    EXPECT_TRUE(parsed.too_deep);
    EXPECT_EQ(parsed.too_deep_under, c.under);
  }
  EXPECT_EQ(too_deep_text(), "nested deeper than 128 levels");
}

// A peer's JSON is refused, with a text saying why, when it is not JSON, nests past the page's
// limit or is larger than the cap; what is within both limits reads as the library reads it.
TEST(ParsePeerJson, RefusesWhatIsTooDeepTooLargeOrNotJson) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Within both limits the result equals Json::parse of the same text.
  EXPECT_EQ(parse_peer_json(R"({"ip":"203.0.113.7","n":[1,{"a":null}]})"),
            Json::parse(R"({"ip":"203.0.113.7","n":[1,{"a":null}]})"));
  EXPECT_NO_THROW(parse_peer_json(nested(kMaxJsonDepth)));

  const struct {
    std::string text;
    size_t cap;
    const char* reason;
  } cases[] = {
      {nested(kMaxJsonDepth + 1), kMaxPeerJsonBytes, "JSON nested deeper than 128 levels"},
      {nested(400000), kMaxPeerJsonBytes, "JSON nested deeper than 128 levels"},
      {"{\"a\":" + std::string(200, '['), kMaxPeerJsonBytes, "JSON nested deeper than 128 levels"},
      {R"("0123456789")", 8, "JSON text of 12 bytes is larger than the limit of 8"},
      {"<html>", kMaxPeerJsonBytes, "syntax error"},
      {"", kMaxPeerJsonBytes, "syntax error"},
  };
  for (const auto& c : cases) {
    try {
      parse_peer_json(c.text, c.cap);
      ADD_FAILURE() << "accepted " << c.text.substr(0, 40);
    } catch (const PeerJsonError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvane
