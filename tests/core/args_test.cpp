#include "core/args.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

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

TEST(Args, ArgumentObjectThatIsNotAnObjectCountsAsMissingKeys) {
  for (const char* text : {"null", "[]", "\"x\"", "3"}) {
    const Json value = Json::parse(text);
    Args args("db_query", value);
    EXPECT_EQ(failure_of([&] { args.required<std::string>("sessionId"); }),
              "command db_query missing required key sessionId")
        << text;
  }
}

TEST(Args, WrongShapeGivesInvalidArgsWithTheReadersDescription) {
  const Json object = Json::parse(R"({"sessionId":"s","limit":"10"})");
  Args args("db_table_rows", object);
  EXPECT_EQ(failure_of([&] { args.required<int64_t>("limit"); }),
            "invalid args `limit` for command `db_table_rows`: type must be number, but is string");
}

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
  const Json negative{{"n", -5}}, too_big{{"n", 4294967296LL}};
  EXPECT_EQ(Args("x", negative).required<int>("n"), -5);
  EXPECT_THROW(Args("x", too_big).required<std::uint32_t>("n"), CommandError);
}

TEST(Args, KeysMatchExactly) {
  const Json object = Json::parse(R"({"SessionId":"s","sessionid":"t"})");
  EXPECT_EQ(failure_of([&] { Args("db_close", object).required<std::string>("sessionId"); }),
            "command db_close missing required key sessionId");
}

TEST(ToWire, InvalidUtf8InStringsIsReplacedNotThrown) {
  EXPECT_EQ(to_wire(Json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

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
  EXPECT_EQ(parse_json_noting_repeats(R"({"id":"a","id":"b"})").value["id"], "b");
}

TEST(ParseJsonNotingRepeats, RejectsWhatIsNotJson) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{} x"}) {
    EXPECT_FALSE(parse_json_noting_repeats(text).valid) << text;
  }
}

}  // namespace
}  // namespace orvane
