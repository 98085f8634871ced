// Reply conversion, error texts, the RESP2 reader and the small text rules of the Redis client.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "redisdb/cluster_client.h"
#include "redisdb/redis_commands.h"
#include "redisdb/redis_session.h"
#include "redisdb/reply.h"

namespace orvane::redis {
namespace {

using K = Reply::Kind;

// Builds a Bulk reply holding the given bytes, so the cases below each fit on one line.
Reply bulk(std::string text) { return Reply::of(K::Bulk, std::move(text)); }
Reply array(std::vector<Reply> items) { return Reply::of_list(K::Array, std::move(items)); }

// Each Reply kind maps to one JSON value. Invalid UTF-8 in a bulk becomes U+FFFD. Non-finite
// doubles become null. A big number stays a string with all 30 digits. Attribute, push and error
// replies give null, not their data.
TEST(ReplyConversionTest, EveryKindToJson) {
  // A verbatim reply carries its format tag ("txt") apart from its text, and its JSON form keeps
  // only the text.
  Reply verbatim = Reply::of(K::Verbatim, "some text");
  verbatim.format = "txt";
  Reply attribute = Reply::of_list(K::Attribute, {bulk("k"), bulk("v")});
  // An attribute reply with an extra data element still converts to null.
  attribute.data.push_back(bulk("data"));
  // The boolean reply is built by setting kind and value directly.
  Reply boolean;
  boolean.kind = K::Boolean;
  boolean.boolean = true;
  const struct {
    Reply reply;
    Json json;
  } cases[] = {
      {Reply::nil(), nullptr},
      {Reply::of_integer(-42), -42},
      {bulk("a\xff" "b"), "a\xEF\xBF\xBD" "b"},
      {Reply::of(K::Simple, "PONG"), "PONG"},
      {Reply::of(K::Okay, "OK"), "OK"},
      {array({bulk("x"), Reply::nil(), Reply::of_integer(3)}), Json::array({"x", nullptr, 3})},
      {Reply::of_list(K::Set, {bulk("m1"), bulk("m2")}), Json::array({"m1", "m2"})},
      {Reply::of_double(2.5), 2.5},
      {Reply::of_double(std::numeric_limits<double>::infinity()), nullptr},
      {Reply::of_double(std::nan("")), nullptr},
      {boolean, true},
      {verbatim, "some text"},
      {Reply::of(K::BigNumber, "-123456789012345678901234567890"), "-123456789012345678901234567890"},
      {attribute, nullptr},
      {Reply::of_list(K::Push, {bulk("message")}), nullptr},
      {Reply::of(K::Error, "ERR x"), nullptr},
  };
  // Streaming the dump into the failure message names which case failed.
  for (const auto& c : cases) EXPECT_EQ(rv_to_json(c.reply), c.json) << c.json.dump();
}

// A map becomes a JSON object keyed by text. A non-string key becomes its JSON dump: the array
// [1,2] becomes "[1,2]" and the verbatim "v" becomes "\"v\"". A repeated key keeps the place where
// it first appeared but takes the last value, so "a" comes first and holds 3.
TEST(ReplyConversionTest, MapMembersKeepFirstPositionAndLastValue) {
  const Reply map = Reply::of_list(
      K::Map, {bulk("a"), Reply::of_integer(1), array({Reply::of_integer(1), Reply::of_integer(2)}),
               bulk("arr"), Reply::of(K::Verbatim, "v"), Reply::nil(), bulk("b"),
               Reply::of_integer(2), bulk("a"), Reply::of_integer(3)});
  const Json json = rv_to_json(map);
  // Comparing the dump checks key order as well as content.
  EXPECT_EQ(json.dump(), R"({"a":3,"[1,2]":"arr","\"v\"":null,"b":2})");
}

// rv_str gives text only for integers, bulk, simple and OK strings, and doubles. A whole double
// prints without a fraction, 1e21 is written out in full, infinities print as "inf" and "-inf",
// and NaN as "NaN". An Okay reply with no text still gives "OK". Nil, arrays, verbatim, big
// numbers and errors give no text.
TEST(ReplyConversionTest, ScalarTextsAndFlatLists) {
  const struct {
    Reply reply;
    std::optional<std::string> text;
  } cases[] = {
      {Reply::of_integer(-7), "-7"},
      {bulk("\xc3("), "\xEF\xBF\xBD("},
      {Reply::of(K::Simple, "string"), "string"},
      {Reply::of(K::Okay), "OK"},
      {Reply::of_double(1), "1"},
      {Reply::of_double(0.25), "0.25"},
      {Reply::of_double(1e21), "1000000000000000000000"},
      {Reply::of_double(-std::numeric_limits<double>::infinity()), "-inf"},
      {Reply::of_double(std::numeric_limits<double>::infinity()), "inf"},
      {Reply::of_double(std::nan("")), "NaN"},
      {Reply::nil(), std::nullopt},
      {array({}), std::nullopt},
      {Reply::of(K::Verbatim, "v"), std::nullopt},
      {Reply::of(K::BigNumber, "1"), std::nullopt},
      {Reply::of(K::Error, "ERR"), std::nullopt},
  };
  // value_or labels the failing case even when the expected text is nullopt.
  for (const auto& c : cases) EXPECT_EQ(rv_str(c.reply), c.text) << c.text.value_or("(none)");

  // flat_strings reads one array level. Nil and a nested array each become an empty string and an
  // integer becomes its digits, so the result lines up one to one with the array's items. A reply
  // that is not an array gives an empty list.
  EXPECT_EQ(flat_strings(array({bulk("b"), Reply::nil(), Reply::of_integer(7), array({bulk("x")})})),
            (std::vector<std::string>{"b", "", "7", ""}));
  EXPECT_TRUE(flat_strings(Reply::of_integer(7)).empty());
}

// error_text passes an error line through whole, redirection and type errors included; only an
// empty line is replaced by a fixed fallback text.
TEST(ReplyConversionTest, ErrorTextsByCode) {
  const struct {
    const char* line;
    const char* text;
  } cases[] = {
      {"ERR unknown command 'FOO'", "ERR unknown command 'FOO'"},
      {"MOVED 3999 127.0.0.1:6381", "MOVED 3999 127.0.0.1:6381"},
      {"WRONGTYPE Operation against a key holding the wrong kind of value",
       "WRONGTYPE Operation against a key holding the wrong kind of value"},
      {"NOSUB", "NOSUB"},
      {"", "Sunucu bir hata bildirdi"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.line), c.text);

  // The first error, depth first, in the order received.
  const Reply nested = array({bulk("ok"), array({Reply::of_integer(1), Reply::of(K::Error, "ERR first")}),
                              Reply::of(K::Error, "ERR second")});
  ASSERT_NE(find_error(nested), nullptr);
  // The walk is depth first, so the error inside the second element is found before the later
  // top-level one.
  EXPECT_EQ(find_error(nested)->text, "ERR first");
  // With no error anywhere, find_error returns nullptr.
  EXPECT_EQ(find_error(array({bulk("a")})), nullptr);
}

// Feeds the bytes in slices of `piece` and drains every complete reply after each slice, so a
// reply split across feeds must be held until its last byte arrives. piece must be nonzero, or the
// loop never advances.
std::vector<Reply> parse_all(const std::string& bytes, size_t piece) {
  ReplyParser parser;
  std::vector<Reply> replies;
  for (size_t i = 0; i < bytes.size(); i += piece) {
    parser.feed(bytes.data() + i, std::min(piece, bytes.size() - i));
    while (std::optional<Reply> reply = parser.next()) replies.push_back(std::move(*reply));
  }
  return replies;
}

TEST(ReplyParserTest, ReadsRepliesFedInAnyPieces) {
  // Slices of 1, 3 and 1000 bytes must give the same nine replies, so no reply may depend on where
  // a feed ends.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}}) {
    // The explicit length 39 keeps the trailing NUL in the first part. "$5" then holds "a\r\nb\0":
    // the CRLF and NUL are read by count, not by terminator. "$-1" and "*-1" are both nil.
    std::vector<Reply> replies = parse_all(std::string("+OK\r\n+PONG\r\n-ERR bad\r\n:-12\r\n$5\r\na\r\nb\0\r\n", 39) +
                                               "$-1\r\n*-1\r\n*0\r\n*3\r\n$1\r\nx\r\n*2\r\n:1\r\n$0\r\n\r\n$-1\r\n",
                                           piece);
    ASSERT_EQ(replies.size(), 9u) << piece;
    // A "+OK" line gets its own Okay kind, while other simple strings stay Simple.
    EXPECT_EQ(replies[0].kind, K::Okay);
    EXPECT_EQ(replies[1].kind, K::Simple);
    EXPECT_EQ(replies[2].kind, K::Error);
    EXPECT_EQ(replies[3].integer, -12);
    EXPECT_EQ(replies[4].text, std::string("a\r\nb\0", 5));  // binary safe
    EXPECT_EQ(replies[5].kind, K::Nil);
    EXPECT_EQ(replies[6].kind, K::Nil);
    // "*0" is an empty array, unlike "*-1", which is nil.
    EXPECT_EQ(rv_to_json(replies[7]), Json::array());
    // The nested reply holds an empty bulk ("$0") and, at the end, a null bulk.
    EXPECT_EQ(rv_to_json(replies[8]), Json::parse(R"(["x",[1,""],null])"));
  }
}

TEST(ReplyParserTest, DeepNestingAndProtocolErrors) {
  // 100 nested one-element arrays end in ":7" and are fed in 7-byte slices; unwrapping 100 levels
  // must reach 7.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "*1\r\n";
  deep += ":7\r\n";
  std::vector<Reply> replies = parse_all(deep, 7);
  ASSERT_EQ(replies.size(), 1u);
  Json json = rv_to_json(replies[0]);
  for (int i = 0; i < 100; ++i) json = json.at(0);
  EXPECT_EQ(json, 7);

  // Each malformed input makes next() throw RedisError: an unknown type byte, junk after an
  // integer, a bulk not ended where its length says, and a bare CRLF with no type.
  for (const char* bad : {"?what\r\n", ":12x\r\n", "$3\r\nabcde\r\n", "\r\n"}) {
    ReplyParser parser;
    parser.feed(bad, std::strlen(bad));
    EXPECT_THROW(parser.next(), RedisError) << bad;
  }
  std::string too_deep;
  // "<=" writes kMaxDepth + 1 array headers, one level past the limit. next() throws although no
  // leaf value ever arrives.
  for (size_t i = 0; i <= ReplyParser::kMaxDepth; ++i) too_deep += "*1\r\n";
  ReplyParser parser;
  parser.feed(too_deep.data(), too_deep.size());
  EXPECT_THROW(parser.next(), RedisError);
}

// With a 64-byte bound, each reply over it comes out as one Error with a fixed text, the rest of
// its bytes are skipped, and parsing resumes at the next reply. many (365 bytes), long_string and
// nested each become that error, while fits and "+PONG" are read normally.
TEST(ReplyParserTest, AReplyPastItsBoundIsPassedOverAndTheNextOnesStillRead) {
  const std::string too_big_text =
      "Redis yanıtı çok büyük: 64 bayttan uzun; parça parça okunabilir (SCAN, LRANGE, SSCAN, HSCAN, ZRANGE)";
  std::string many = "*40\r\n";
  // Forty 3-byte bulks: no single item is large, only the whole reply.
  for (int i = 0; i < 40; ++i) many += "$3\r\nabc\r\n";
  const std::string long_string = "$100\r\n" + std::string(100, 'x') + "\r\n";
  // The long bulk arrives after 30 integers have already been read, inside an outer array still
  // open, and the whole outer reply still becomes one error.
  const std::string nested = "*2\r\n*30\r\n" + std::string("") + [] {
    std::string items;
    for (int i = 0; i < 30; ++i) items += ":1\r\n";
    return items;
  }() + long_string;
  const std::string fits = "*2\r\n$2\r\nok\r\n:5\r\n";
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    // The constructor argument is the byte bound, 64 here.
    ReplyParser parser(64);
    std::vector<Reply> replies;
    const std::string bytes = many + fits + long_string + nested + "+PONG\r\n";
    for (size_t i = 0; i < bytes.size(); i += piece) {
      parser.feed(bytes.data() + i, std::min(piece, bytes.size() - i));
      while (std::optional<Reply> reply = parser.next()) replies.push_back(std::move(*reply));
    }
    ASSERT_EQ(replies.size(), 5u) << piece;
    // Indices 0, 2 and 3 are many, long_string and nested, in feed order.
    for (size_t i : {size_t{0}, size_t{2}, size_t{3}}) {
      EXPECT_EQ(replies[i].kind, K::Error) << piece << " " << i;
      EXPECT_EQ(replies[i].text, too_big_text) << piece << " " << i;
    }
    EXPECT_EQ(rv_to_json(replies[1]), Json::parse(R"(["ok",5])")) << piece;
    EXPECT_EQ(replies[4].text, "PONG") << piece;
  }
}

// key_slot is the CRC16 of the key modulo 16384, taken over only the text inside the first {...}
// when that text is not empty.
TEST(RedisTextRulesTest, KeySlotsWithHashTags) {
  EXPECT_EQ(key_slot("123456789"), 12739);  // the CRC16/XMODEM check value modulo 16384
  EXPECT_EQ(key_slot("foo"), 12182);
  EXPECT_EQ(key_slot("{user1000}.following"), key_slot("user1000"));
  EXPECT_EQ(key_slot("foo{}{bar}"), key_slot("foo{}{bar}"));
  // The first tag "{}" is empty, so the whole key is hashed and the later "{bar}" is not used.
  EXPECT_NE(key_slot("foo{}{bar}"), key_slot("bar"));  // an empty tag: the whole key
  // The tag runs from the first '{' to the first '}' after it, giving "{bar".
  EXPECT_EQ(key_slot("foo{{bar}}zap"), key_slot("{bar"));
}

TEST(RedisTextRulesTest, SeedListsAndAddresses) {
  EXPECT_EQ(seed_list("10.0.0.1", 7000,
                      {"redis://10.0.0.2:7001", " 10.0.0.3 ", "", "10.0.0.2:7001", "10.0.0.1"}),
            (std::vector<std::string>{"redis://10.0.0.1:7000", "redis://10.0.0.2:7001",
                                      "redis://10.0.0.3:7000"}));
  EXPECT_EQ(seed_list("h", 6379, {"redis://redis://h2", "\t\xC2\xA0redis:// \n"}),
            (std::vector<std::string>{"redis://h:6379", "redis://h2:6379"}));
  // IPv6 literals are bracketed, in the host and in bare entries.
  EXPECT_EQ(seed_list("::1", 7000, {"fe80::2", "[::3]:7002"}),
            (std::vector<std::string>{"redis://[::1]:7000", "redis://[fe80::2]:7000",
                                      "redis://[::3]:7002"}));

  const struct {
    const char* url;
    const char* address;  // nullptr: not an address
  } urls[] = {
      {"redis://127.0.0.1:7000", "127.0.0.1:7000"}, {"redis://[::1]:7000", "[::1]:7000"},
      {"redis://h:1/0", "h:1"},                      {"redis://::1:7000", nullptr},
      {"redis://h", nullptr},                        {"redis://h:0", nullptr},
      {"redis://h:65536", nullptr},                  {"redis:// :6379", " :6379"},
      {"http://h:1", nullptr},                       {"redis://u:p@h:1", nullptr},
  };
  for (const auto& u : urls) {
    std::optional<Address> address = parse_redis_url(u.url);
    if (u.address == nullptr) {
      EXPECT_FALSE(address) << u.url;
    } else {
      ASSERT_TRUE(address) << u.url;
      EXPECT_EQ(address->text(), u.address);
    }
  }
}

TEST(RedisTextRulesTest, CredentialsCursorsScoresAndRefusals) {
  // clean_username refuses a name made only of white space, Unicode spaces included, but keeps a
  // non-blank name with its spaces.
  EXPECT_EQ(clean_username("   "), std::nullopt);
  EXPECT_EQ(clean_username("\xE3\x80\x80\t"), std::nullopt);  // U+3000 is white space too
  EXPECT_EQ(clean_username(" u "), " u ");
  // clean_password refuses only the empty string, so a single space is a password.
  EXPECT_EQ(clean_password(""), std::nullopt);
  EXPECT_EQ(clean_password(" "), " ");

  // read_cursor takes an unsigned 64-bit decimal with at most one leading '+', up to 2^64-1. A '-'
  // sign, a leading space, 2^64, letters or empty text give nullopt. An integer reply is read as
  // it is, and nil gives nullopt.
  EXPECT_EQ(read_cursor(bulk("+5")), 5u);
  EXPECT_EQ(read_cursor(bulk("18446744073709551615")), 18446744073709551615u);
  for (const char* bad : {"-1", "++5", " 5", "18446744073709551616", "x", ""}) {
    EXPECT_EQ(read_cursor(bulk(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(read_cursor(Reply::of_integer(9)), 9u);
  EXPECT_EQ(read_cursor(Reply::nil()), std::nullopt);

  const struct {
    const char* text;
    Json score;
  } scores[] = {{"1", 1.0},      {"2.5", 2.5},    {"-1e3", -1000.0}, {"+4", 4.0},
                {"inf", nullptr}, {"-Infinity", nullptr}, {"+inf", nullptr}, {"NaN", nullptr},
                {"1e400", nullptr}, {"abc", "abc"}, {"1.5x", "1.5x"}, {"", ""}};
  // score_json turns finite numbers into JSON numbers and any infinity, NaN or overflow such as
  // 1e400 into null. Text that does not parse wholly as a number, like "1.5x" or "", stays as its
  // text.
  for (const auto& s : scores) EXPECT_EQ(score_json(s.text), s.score) << s.text;

  // Commands are refused whatever their case: subscriptions, MONITOR, and blocking calls with a
  // zero timeout (BLPOP, BRPOP with "0.0", BLMPOP, XREAD BLOCK 0, WAIT). A nonzero timeout passes,
  // and "block" after STREAMS is a stream name, not the option.
  const struct {
    Command command;
    bool refused;
  } commands[] = {
      {{"subscribe", "ch"}, true},          {{"PSUBSCRIBE", "c*"}, true},
      {{"MONITOR"}, true},                   {{"BLPOP", "k", "0"}, true},
      {{"brpop", "a", "b", "0.0"}, true},    {{"BLPOP", "k", "1"}, false},
      {{"BLMPOP", "0", "1", "k", "LEFT"}, true}, {{"XREAD", "BLOCK", "0", "STREAMS", "s", "$"}, true},
      {{"XREAD", "BLOCK", "100", "STREAMS", "s", "$"}, false}, {{"XREAD", "STREAMS", "block", "0"}, false},
      {{"WAIT", "1", "0"}, true},            {{"GET", "0"}, false},
      {{"PUBLISH", "ch", "m"}, false},
  };
  for (const auto& c : commands) {
    // Only whether a value is present is checked, not what it holds.
    EXPECT_EQ(refused_command(c.command).has_value(), c.refused) << c.command.front();
  }
  // A transaction or a user cannot be held on a cluster, whose node connections the view shares.
  for (const char* name : {"MULTI", "watch", "Auth"}) {
    // Without the second argument MULTI, WATCH and AUTH pass; with it set to true they are
    // refused, whatever their case.
    EXPECT_FALSE(refused_command({name, "k"}).has_value()) << name;
    EXPECT_TRUE(refused_command({name, "k"}, true).has_value()) << name;
  }
  // EXEC on its own passes even with the flag.
  EXPECT_FALSE(refused_command({"EXEC"}, true).has_value());
}

}  // namespace
}  // namespace orvane::redis
