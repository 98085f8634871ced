// The database client's pure text work, as tables of cases.
#include <gtest/gtest.h>

#include "core/command_error.h"
#include "db/db_commands.h"
#include "db/mysql_cell.h"
#include "db/sql_text.h"

namespace orvane::db {
namespace {

// Each case gives the input, then what clean_sql should leave under PostgreSQL rules and under
// MySQL rules. Only semicolons, whitespace (Unicode spaces included) and comments after the last
// statement go. A comment before the statements, as in the "-- başlık" case, stays with them.
TEST(SqlText, CleaningDropsWhatFollowsTheLastStatementWhenItIsOnlySemicolonsAndComments) {
  struct Case {
    std::string sql, postgres, mysql;
  };
  const Case cases[] = {
      {"  SELECT 1 AS n ;;", "SELECT 1 AS n", "SELECT 1 AS n"},
      {"select 1; ;", "select 1", "select 1"},
      {"\t\nUPDATE t SET a=1;\u00a0", "UPDATE t SET a=1", "UPDATE t SET a=1"},
      {"\u3000SELECT 'x;'\u2003", "SELECT 'x;'", "SELECT 'x;'"},  // ideographic and em spaces
      {"SELECT * FROM t; -- bak", "SELECT * FROM t", "SELECT * FROM t"},
      {"SELECT 1 -- bak\n;\n/* son */ ; \n", "SELECT 1", "SELECT 1"},
      {"-- başlık\nSELECT 1; -- son", "-- başlık\nSELECT 1", "-- başlık\nSELECT 1"},
      {"SELECT 1; SELECT 2; -- iki", "SELECT 1; SELECT 2", "SELECT 1; SELECT 2"},
      // Comment marks inside strings and quoted names are text.
      {"SELECT '--x;' -- y", "SELECT '--x;'", "SELECT '--x;'"},
      {"SELECT 'it''s -- no' ;", "SELECT 'it''s -- no'", "SELECT 'it''s -- no'"},
      {"SELECT \"a--b\" -- c", "SELECT \"a--b\"", "SELECT \"a--b\""},
      {"SELECT `a#b` # c", "SELECT `a#b` # c", "SELECT `a#b`"},
      {"SELECT 'a\\'; -- b' ;", "SELECT 'a\\'", "SELECT 'a\\'; -- b'"},  // MySQL's backslash
      {"SELECT E'a\\'; -- b' ;", "SELECT E'a\\'; -- b'", "SELECT E'a\\'; -- b'"},  // PostgreSQL's E''
      {"SELECT $f$ -- ; $f$ -- c", "SELECT $f$ -- ; $f$", "SELECT $f$"},
      {"SELECT $$a$$; -- c", "SELECT $$a$$", "SELECT $$a$$"},
      // The engines' comment rules: MySQL's "#", dashes followed by a space, and nesting.
      {"SELECT 1 # c", "SELECT 1 # c", "SELECT 1"},
      {"SELECT 1 --c", "SELECT 1", "SELECT 1 --c"},
      {"SELECT 1 /* a /* b */ c */", "SELECT 1", "SELECT 1 /* a /* b */ c */"},
      // Code in MySQL's executable comments, and a comment never closed, stay for the server.
      {"SELECT 1 /*!50000 , 2 */", "SELECT 1", "SELECT 1 /*!50000 , 2 */"},
      {"SELECT 1 /* never closed", "SELECT 1 /* never closed", "SELECT 1 /* never closed"},
      {"SELECT 'never closed -- x", "SELECT 'never closed -- x", "SELECT 'never closed -- x"},
      {"-- only a comment", "", ""},
      {";;;", "", ""},
      {"", "", ""},
  };
  // The second argument picks the MySQL rules. For "SELECT 'a\\'; -- b' ;", PostgreSQL ends the
  // plain string at the quote after the backslash, so "; -- b' ;" is trailing noise. MySQL treats
  // the backslash as an escape, so the string runs to "b'" and only " ;" is dropped.
  for (const auto& [sql, postgres, mysql] : cases) {
    EXPECT_EQ(clean_sql(sql, false), postgres) << sql;
    EXPECT_EQ(clean_sql(sql, true), mysql) << sql;
  }
}

// pg_wraps_as_subquery should say yes only to statements that just read: SELECT, VALUES, TABLE, or
// WITH whose parts only select, found past leading comments and parentheses. A quoted "update" is
// a name, not a keyword. RETURNING, data-changing WITH parts, EXPLAIN, SHOW, CALL, a word that
// merely starts with "select", and an unclosed comment all give no.
TEST(SqlText, OnlyPlainQueriesAreWrappedAsSubqueries) {
  const std::pair<std::string, bool> cases[] = {
      {"SELECT 1", true},
      {"select * from t for update", true},
      {"-- c\n/* d */ (  (SELECT 1)) UNION (SELECT 2)", true},
      {"VALUES (1), (2)", true},
      {"TABLE t", true},
      {"WITH w AS (SELECT 1) SELECT * FROM w", true},
      {"with \"update\" as (select 'delete') select * from \"update\"", true},
      {"WITH u AS (UPDATE t SET a = 1 RETURNING a) SELECT * FROM u", false},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x RETURNING *", false},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT count(*) FROM d", false},
      {"INSERT INTO t VALUES (1) RETURNING id", false},
      {"EXPLAIN SELECT 1", false},
      {"SHOW search_path", false},
      {"CALL p()", false},
      {"selectx", false},
      {"/* never closed SELECT 1", false},
  };
  for (const auto& [sql, wrapped] : cases) EXPECT_EQ(pg_wraps_as_subquery(sql), wrapped) << sql;
}

// pg_json_timestamp turns PostgreSQL's ISO output into to_json's form. The space becomes "T", and
// an hour-only offset such as "+00" gains ":00". A BC suffix and a five-digit year survive. Text
// in another DateStyle, and infinity, pass unchanged.
TEST(SqlText, TimestampsAreWrittenAsToJsonWritesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"2024-01-31 12:00:00", "2024-01-31T12:00:00"},
      {"2024-01-31 12:00:00.5+00", "2024-01-31T12:00:00.5+00:00"},
      {"2024-01-31 17:30:00+05:30", "2024-01-31T17:30:00+05:30"},
      {"1883-11-18 11:59:59-07:52:58", "1883-11-18T11:59:59-07:52:58"},
      {"0044-03-15 12:00:00+00 BC", "0044-03-15T12:00:00+00:00 BC"},
      {"0044-03-15 12:00:00 BC", "0044-03-15T12:00:00 BC"},
      {"12345-01-01 00:00:00-03", "12345-01-01T00:00:00-03:00"},
      {"infinity", "infinity"},
      {"-infinity", "-infinity"},
      {"01/31/2024 12:00:00 UTC", "01/31/2024 12:00:00 UTC"},  // another DateStyle
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(pg_json_timestamp(text), json) << text;
}

// ident's first argument picks the backtick (true) or the double quote (false). Only that engine's
// own quote is doubled inside the name; the other quote and any spaces are kept as they are. An
// empty name still gets its pair of quotes.
TEST(SqlText, IdentifiersDoubleTheirEnginesQuote) {
  EXPECT_EQ(ident(false, "users"), "\"users\"");
  EXPECT_EQ(ident(false, "a\"b`c"), "\"a\"\"b`c\"");
  EXPECT_EQ(ident(true, "a\"b`c"), "`a\"b``c`");
  EXPECT_EQ(ident(true, ""), "``");
  EXPECT_EQ(ident(false, " sp "), "\" sp \"");
}

// The wrapper must end the user's text with a newline before ") _q". Otherwise a trailing --
// comment would swallow the closing parenthesis.
TEST(SqlText, PostgresWrapperSurvivesATrailingLineComment) {
  const std::string wrapped = pg_json_rows_statement("SELECT 1 -- the end");
  EXPECT_NE(wrapped.find("-- the end\n) _q"), std::string::npos) << wrapped;
}

// double_is_exact compares a token with the double read from it. "1.10" passes because the
// trailing zero changes no value. "12345678901234567.89" needs more digits than a double holds, so
// it fails. "1e400" overflows and "1e-400" underflows, and both fail.
TEST(SqlText, NumbersTravelAsDoublesOnlyWhenTheyKeepTheirValue) {
  const struct {
    const char* token;
    bool exact;
  } cases[] = {
      {"1.10", true},  {"0.30000000000000004", true}, {"-2.5e-3", true},
      {"1e308", true}, {"0.10000000149011612", true}, {"12345678901234567.89", false},
      {"0.1000000000000000000001", false}, {"99999999999999999999", false},
      {"1e400", false}, {"1e-400", false},
      // Exponents beyond a 64-bit integer, or at its very end, are read without overflowing.
      {"0.0001e-9223372036854775808", false}, {"1e-99999999999999999999", false},
      {"0.0001e9223372036854775807", false}, {"1e99999999999999999999", false},
  };
  // std::strtod yields the double a reader would produce. The exponent cases check that exponents
  // at or past a 64-bit integer's limits give "not exact" instead of wrapping around.
  for (const auto& c : cases)
    EXPECT_EQ(double_is_exact(c.token, std::strtod(c.token, nullptr)), c.exact) << c.token;
}

// The JSON reader's own verdict on a row text: it reads within the depth limit and every number
// keeps its value as the reader takes it. json_goes_as_written must agree without building anything.
class ReaderVerdict {
 public:
  // These are SAX callbacks. Returning true lets Json::sax_parse go on; any false stops it and
  // makes it return false. Nulls, booleans, integers, strings and keys never stop the parse.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  // A float stops the parse when its double loses the token's value, so such a text cannot go as
  // written.
  bool number_float(double value, const Json::string_t& token) { return double_is_exact(token, value); }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  // The depth is raised before the comparison, so exactly kMaxJsonDepth open levels pass and one
  // more fails.
  bool start_object(std::size_t) { return ++depth_ <= kMaxJsonDepth; }
  bool key(Json::string_t&) { return true; }
  // The comma operator lowers the depth and still answers true.
  bool end_object() { return --depth_, true; }
  bool start_array(std::size_t) { return ++depth_ <= kMaxJsonDepth; }
  bool end_array() { return --depth_, true; }
  // A syntax error gives a false verdict through the return value rather than an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  static bool of(std::string_view text) {
    ReaderVerdict verdict;
    return Json::sax_parse(text, &verdict, nlohmann::json::input_format_t::json, true, false);
  }

 private:
  // The number of arrays and objects open at the current point of the parse.
  size_t depth_ = 0;
};

// Each hand-written case is checked against both the reader and json_goes_as_written. It covers
// the byte order mark, the 64-bit integer bounds, bad escapes, lone surrogates, overlong or cut
// UTF-8, and the NUL byte ending the text.
TEST(SqlText, RowTextsGoAsWrittenExactlyWhenTheReaderWouldKeepThem) {
  // 128 nested arrays are expected to pass; the case that wraps them once more must fail.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {" \t\r\n{ \"a\" : [ 1 , 2.50 ] } \n", true},
      {R"({"s":"\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00\u0000"})", true},
      {"{\"s\":\"\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"}", true},
      {"\xef\xbb\xbf[1]", true},  // a byte order mark
      {"[-0,0,-9223372036854775808,18446744073709551615,1e23,1.5E+3,-2e-3,5e-324]", true},
      {deep, true},
      {"[" + deep + "]", false},  // one level too deep
      {"[9223372036854775808,-9223372036854775809]", false},
      {"[-9223372036854775809]", false},
      {"[18446744073709551617]", false},
      {"[12345678901234567.89]", false},
      {"[0.1000000000000000000001]", false},
      {"[1e400]", false},
      {"[1e-400]", false},
      {"[01]", false}, {"[1.]", false}, {"[.5]", false}, {"[1e]", false}, {"[-]", false},
      {"[+1]", false}, {"[1,]", false}, {"[,1]", false}, {"{\"a\":1,}", false}, {"{\"a\"}", false},
      {"{1:2}", false}, {"[1 2]", false}, {"[tru]", false}, {"[nul]", false}, {"[truex]", false},
      {"{}{}", false}, {"", false}, {"  ", false}, {"[", false}, {"]", false}, {"{\"a\":[}", false},
      {"[\"\\ud800\"]", false}, {"[\"\\udc00\"]", false}, {"[\"\\ud800\\u0041\"]", false},
      {"[\"\\x\"]", false}, {"[\"\\u12g4\"]", false}, {"[\"\x01\"]", false}, {"[\"a", false},
      {"[\"\xc0\x80\"]", false}, {"[\"\xed\xa0\x80\"]", false}, {"[\"\xf4\x90\x80\x80\"]", false},
      {"[\"\xe0\x80\xaf\"]", false}, {"[\"\xc3\"]", false}, {"[\"\xff\"]", false},
      {"\xef\xbb[1]", false}, {"/*c*/[1]", false},
      // The reader ends the text at a NUL byte where a token would start.
      {std::string("[1] \0x", 6), true}, {std::string("[1,\0]", 5), false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ReaderVerdict::of(text), expected) << text;
    EXPECT_EQ(json_goes_as_written(text), expected) << text;
  }

  // Every text one byte away from rows like the server's: the two agree on each of them.
  const std::string seeds[] = {
      R"({"id":12,"amount":-1.25,"name":"name \"12\" \u00e9","flag":true,"at":null,"e":1E+2})",
      "{\"j\" : [{\"k\": [0.5, \"\xc3\xa7\xf0\x9f\x98\x80\\ud83d\\ude00\"]}, false], \"n\":-0}",
  };
  // The replacement bytes are JSON's structural characters, digits, exponent and escape letters,
  // control bytes, and the lead bytes of UTF-8 sequences. Together they push each position into a
  // different path of both checkers.
  const char replacements[] = {'\0', ' ', '"', '\\', '/', ',', ':', '[', ']', '{', '}', '-', '+',
                               '.', '0', '9', 'e', 'u', 'd', 'a', '\x1f', '\x7f', '\x80', '\xc3',
                               '\xed', '\xf0', '\xff'};
  // Counts the texts compared, so the loop cannot pass by checking nothing.
  size_t checked = 0;
  for (const std::string& seed : seeds) {
    // `at` runs up to seed.size() itself, so appending a byte at the end is tried too.
    for (size_t at = 0; at <= seed.size(); ++at) {
      // The first two variants are the prefix cut at `at` and the seed with the byte at `at`
      // removed. `at + (at < seed.size())` skips a byte only when one is there, so at the end this
      // variant is the seed unchanged.
      std::vector<std::string> variants = {seed.substr(0, at), seed.substr(0, at) + seed.substr(at + (at < seed.size()))};
      for (char c : replacements) {
        std::string changed = seed;
        // A byte is overwritten where one exists and appended past the end.
        if (at < seed.size()) changed[at] = c;
        else changed.push_back(c);
        variants.push_back(changed);
        // The same byte is also inserted before position `at`.
        variants.push_back(seed.substr(0, at) + c + seed.substr(at));
      }
      for (const std::string& text : variants) {
        // ASSERT stops at the first text where the two disagree and prints it.
        ASSERT_EQ(json_goes_as_written(text), ReaderVerdict::of(text)) << text;
        ++checked;
      }
    }
  }
  // Each position gives 2 + 2 × 27 = 56 variants, so both seeds together give several thousand,
  // well above this floor.
  EXPECT_GT(checked, 1000u);
}

// replace_huge_numbers hands each number token whose magnitude is past a double's range to the
// callback and splices in its answer. 1e308 stays. 1e-400, which only underflows, stays too.
// Digits inside strings are left alone.
TEST(SqlText, OnlyNumbersBeyondADoublesRangeAreReplaced) {
  // The angle brackets show exactly which tokens were replaced.
  const auto marked = [](std::string_view json) {
    return replace_huge_numbers(json, [](std::string_view token) { return "<" + std::string(token) + ">"; });
  };
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1e400,"b":-1e309,"c":1e308})", R"({"a":<1e400>,"b":<-1e309>,"c":1e308})"},
      {R"([1e-400,2.5,"1e400","q\"1e400"])", R"([1e-400,2.5,"1e400","q\"1e400"])"},
      {"[10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000]",
       "[<10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000>]"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(marked(json), expected) << json;
}

// my_cell writes a JSON column as a JSON string, whichever character set the server reports. An
// invalid byte such as 0xFF becomes U+FFFD (EF BF BD). A binary BLOB goes as its bytes in \x hex
// form: "{" becomes "\\x7b".
TEST(MySqlCell, JsonIsTextWhateverItsCharacterSet) {
  // Builds a field with only type, character set and flags set; every other member is zero.
  const auto cell = [](enum_field_types type, unsigned charset, unsigned flags, std::string_view text) {
    MYSQL_FIELD field{};
    field.type = type;
    field.charsetnr = charset;
    field.flags = flags;
    std::string out;
    JsonWriter writer(out);
    my_cell(writer, text, field);
    return out;
  };
  // MySQL 5.7 and 8 send JSON with the binary character set (63); MariaDB's JSON is text.
  EXPECT_EQ(cell(MYSQL_TYPE_JSON, 63, BINARY_FLAG | BLOB_FLAG, R"({"a": "ş"})"), R"("{\"a\": \"ş\"}")");
  EXPECT_EQ(cell(MYSQL_TYPE_JSON, 45, BLOB_FLAG, "[1, 2]"), R"("[1, 2]")");
  EXPECT_EQ(cell(MYSQL_TYPE_JSON, 63, BINARY_FLAG, "\xff"), "\"\xef\xbf\xbd\"");
  // Binary strings still go as their bytes.
  EXPECT_EQ(cell(MYSQL_TYPE_BLOB, 63, BINARY_FLAG | BLOB_FLAG, "{"), R"("\\x7b")");
}

// bit_value accepts true, false, a decimal with surrounding spaces, or b'…' in either letter case.
// For example, b'101' = 4 + 0 + 1 = 5. It refuses anything past UINT64_MAX, a sign, digits other
// than 0 and 1, empty bits, empty text, other words, and fractions.
TEST(SqlText, BitValuesAreReadFromWhatThePageShows) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"true", 1}, {"false", 0}, {"6", 6}, {" 301 ", 301}, {"b'101'", 5}, {"B'0'", 0},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt}, {"b'12'", std::nullopt}, {"b''", std::nullopt}, {"", std::nullopt},
      {"on", std::nullopt}, {"6.0", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(bit_value(text), value) << text;
}

// hex_text writes "\x" followed by two lowercase digits per byte. hex_bytes reads either case but
// needs the "\x" prefix and an even count of valid digits. A bare "\x" is an empty vector;
// anything else gives nullopt.
TEST(SqlText, BytesRoundTripThroughTheirHexForm) {
  EXPECT_EQ(hex_text(std::string{'\xff', '\0', 'A'}), "\\xff0041");
  EXPECT_EQ(hex_bytes("\\xFF0041"), (std::vector<uint8_t>{0xff, 0x00, 0x41}));
  EXPECT_EQ(hex_bytes("\\x"), std::vector<uint8_t>{});
  for (const char* text : {"\\xf", "\\xzz", "xff", "\\\\xff", ""}) EXPECT_EQ(hex_bytes(text), std::nullopt) << text;
}

// The bool marks a column that goes as text. The inner query's columns are renamed by position to
// _c1, _c2 through the alias list, so the user's own names cannot clash. The outer select gives
// each column back its quoted name, adding ::text for the marked ones.
TEST(SqlText, PostgresColumnsAreRenamedByPositionWhenSomeGoAsText) {
  EXPECT_EQ(pg_json_rows_statement("SELECT 1 AS a, ARRAY[1] AS \"a\"\"b\"", {{"a", false}, {"a\"b", true}}),
            "SELECT to_json(_r.*)::text AS _row FROM (SELECT _q._c1 AS \"a\", _q._c2::text AS "
            "\"a\"\"b\" FROM (SELECT 1 AS a, ARRAY[1] AS \"a\"\"b\"\n) _q(_c1, _c2)) _r");
}

// A value below one whose first significant digit sits at the seventh decimal place or later goes
// to exponent form, keeping its trailing digits: "0.0000001000" becomes "1.000E-7". "0.000001"
// (sixth place), zero with a scale, and values of one or more stay plain.
TEST(SqlText, DecimalsKeepTheirScaleOrTurnToExponentForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"12.50", "12.50"},          {"0.0000001", "1E-7"},
      {"0.0000001000", "1.000E-7"}, {"-0.0000001", "-1E-7"},
      {"0.000001", "0.000001"},  // five zeros stay plain
      {"0.00000000", "0.00000000"}, {"10.0000001", "10.0000001"},
      {"123", "123"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decimal_text(in), out) << in;
}

// The six-digit fraction loses trailing zeros, but no fewer than three digits remain: ".500000"
// becomes ".500". An all-zero fraction is dropped. A zero date or an impossible day such as
// 2023-02-29 gives nullopt. time_text accepts MySQL's negative hours beyond 24 but requires the
// seconds.
TEST(SqlText, DatesAndTimesShortenTheirFractions) {
  const std::pair<std::string, std::optional<std::string>> datetimes[] = {
      {"2024-01-31 12:00:00", "2024-01-31 12:00:00"},
      {"2024-01-31 12:00:00.500000", "2024-01-31 12:00:00.500"},
      {"2024-01-31 12:00:00.000000", "2024-01-31 12:00:00"},
      {"2024-01-31 12:00:00.123456", "2024-01-31 12:00:00.123456"},
      {"2024-01-31 12:00:00.120", "2024-01-31 12:00:00.120"},
      {"0000-00-00 00:00:00", std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& [in, out] : datetimes) EXPECT_EQ(datetime_text(in), out) << in;
  EXPECT_EQ(date_text("2024-02-29"), "2024-02-29");
  EXPECT_EQ(date_text("0000-00-00"), std::nullopt);
  EXPECT_EQ(time_text("12:00:00.250000"), "12:00:00.250");
  EXPECT_EQ(time_text("-838:59:59"), "-838:59:59");
  EXPECT_EQ(time_text("12:00"), std::nullopt);
}

// JSON null gives nullopt. A string goes as its raw characters, with no quotes or escaping. Any
// other value goes as its JSON text, with the object keys in the order they were parsed.
TEST(SqlText, ParametersCarryTheJsonTextOfNonStrings) {
  EXPECT_EQ(parameter_text(Json(nullptr)), std::nullopt);
  EXPECT_EQ(parameter_text(Json("O'Brien\\")), "O'Brien\\");
  EXPECT_EQ(parameter_text(Json(2.5)), "2.5");
  EXPECT_EQ(parameter_text(Json(true)), "true");
  EXPECT_EQ(parameter_text(Json::parse(R"({"b":1,"a":[1,2]})")), R"({"b":1,"a":[1,2]})");
}

// The ColumnDef fields are name, type, nullable, default and primary-key flag. NOT NULL is written
// only for a column that is not nullable, and DEFAULT only for a default that is not blank. The
// PRIMARY KEY clause lists the key columns in the order given.
TEST(CreateTable, ColumnsKeysAndDefaults) {
  const std::vector<ColumnDef> columns = {
      {"id", "integer", false, std::nullopt, true},
      {"title", "text", true, "'x'", false},
      {" pad ", "int", true, "  ", true},  // blank default: no clause; spaces stay in the name
      {"zero", "int", true, "0", false},
  };
  EXPECT_EQ(create_table_statement(false, "public", "items", columns),
            "CREATE TABLE \"public\".\"items\" (\"id\" integer NOT NULL, \"title\" text DEFAULT "
            "'x', \" pad \" int, \"zero\" int DEFAULT 0, PRIMARY KEY (\"id\", \" pad \"))");
  EXPECT_EQ(create_table_statement(true, "s", "t", {{"a", "int", true, std::nullopt, false}}),
            "CREATE TABLE `s`.`t` (`a` int)");
  // A blank name or a whitespace-only type is refused even after a valid column. The message must
  // be the CommandError text.
  for (const ColumnDef& blank : {ColumnDef{"  ", "int", true, std::nullopt, false},
                               ColumnDef{"a", "\t", true, std::nullopt, false}}) {
    try {
      create_table_statement(false, "s", "t", {columns[0], blank});
      ADD_FAILURE() << "blank column accepted";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "Kolon adı ve tipi gerekli");
    }
  }
}

// read_column_def accepts an object with named fields, ignoring extra keys and treating an absent
// default as nullopt. It also accepts an array of exactly five values in field order. Failures
// throw std::invalid_argument naming the missing field, the wrong length or the wrong type.
TEST(CreateTable, ColumnRecordsAsObjectsOrArrays) {
  const ColumnDef from_object = read_column_def(Json::parse(
      R"({"name":"a","dataType":"int","nullable":false,"isPk":true,"extra":1})"));
  EXPECT_EQ(from_object.name, "a");
  EXPECT_FALSE(from_object.nullable);
  EXPECT_TRUE(from_object.is_pk);
  EXPECT_EQ(from_object.default_value, std::nullopt);
  const ColumnDef from_array = read_column_def(Json::parse(R"(["b","text",true,"'x'",false])"));
  EXPECT_EQ(from_array.default_value, "'x'");

  const std::pair<const char*, const char*> bad[] = {
      {R"({"name":"a","nullable":true,"isPk":false})", "missing field `dataType`"},
      {R"(["b","text",true,false])", "invalid length 4, expected struct ColumnDef with 5 elements"},
      {R"({"name":1,"dataType":"int","nullable":true,"isPk":false})",
       "invalid type: integer `1`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct ColumnDef"},
  };
  for (const auto& [json, text] : bad) {
    try {
      read_column_def(Json::parse(json));
      ADD_FAILURE() << json;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), text) << json;
    }
  }
}

// The pause is 10 ms doubled per attempt, capped at a fifth of the time left. Attempt 3 gives 10 ×
// 2³ = 80 ms. Attempt 12 would give 40960 ms, cut to 30000 / 5 = 6000. Attempt 2 would give 40 ms,
// cut to 50 / 5 = 10.
TEST(Retry, PausesDoubleButNeverExceedAFifthOfWhatIsLeft) {
  using std::chrono::milliseconds;
  EXPECT_EQ(retry_pause(0, std::chrono::seconds(30)), milliseconds(10));
  EXPECT_EQ(retry_pause(3, std::chrono::seconds(30)), milliseconds(80));
  EXPECT_EQ(retry_pause(12, std::chrono::seconds(30)), milliseconds(6000));
  EXPECT_EQ(retry_pause(2, milliseconds(50)), milliseconds(10));
}

}  // namespace
}  // namespace orvane::db
