// The database commands against a real PostgreSQL 15 on loopback. Each test works in its own
// schema, since CTest runs them side by side on one server.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "db_harness.h"

namespace orvane::testing {
namespace {

// Fixture bound to the PostgreSQL settings; each test works in a schema of its own, and query
// without a session name runs on "s".
class Postgres : public ServerTest<postgres_server> {
 protected:
  // A fresh schema for this test.
  std::string schema(const std::string& name) {
    // CASCADE removes whatever an earlier run left in the schema.
    query("DROP SCHEMA IF EXISTS " + name + " CASCADE");
    query("CREATE SCHEMA " + name);
    return name;
  }
  // The backend process id tells which server connection ran the statement; a different id means a
  // different connection.
  int64_t backend(const std::string& session = "s") {
    return query("SELECT pg_backend_pid() AS p", session)["rows"][0]["p"].get<int64_t>();
  }
};

TEST_F(Postgres, ConnectReplaceAndClose) {
  Json wrong = server.connect_args("s");
  wrong["password"] = "not-it";
  // The server's own message follows the fixed prefix and names the configured user.
  EXPECT_EQ(db.error("db_connect", wrong),
            "Bağlantı hatası: kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış "
            "(password authentication failed for user \"" + server.user + "\")");
  // The pid is kept to show that the later connect opens a new connection.
  const int64_t before = backend();  // the old session still works

  Json no_password = server.connect_args("other");
  // A null password reaches the server and fails authentication like a wrong one.
  no_password["password"] = nullptr;
  EXPECT_EQ(db.error("db_connect", no_password).rfind("Bağlantı hatası: kimlik doğrulama başarısız", 0), 0u);

  // Connecting with an id that already exists replaces that session.
  ASSERT_EQ(db.ok("db_connect", server.connect_args("s")), nullptr);  // replaces
  EXPECT_NE(backend(), before);

  EXPECT_EQ(db.ok("db_close", {{"sessionId", "s"}}), nullptr);
  // Closing a session that is already closed also answers null.
  EXPECT_EQ(db.ok("db_close", {{"sessionId", "s"}}), nullptr);
  // After close, statements on "s" get the missing-session text.
  EXPECT_EQ(query_error("SELECT 1"), "Veritabanı oturumu bulunamadı");

  Json sqlserver = server.connect_args("x");
  sqlserver["dbType"] = "sqlserver";
  // The empty host does not matter: the type is refused first.
  sqlserver["host"] = "";
  EXPECT_EQ(db.error("db_connect", sqlserver), "SQL Server henüz desteklenmiyor (yakında)");

  Json bad_port = server.connect_args("x");
  // 70000 exceeds 65535, so argument parsing refuses it before any connect.
  bad_port["port"] = 70000;
  EXPECT_EQ(db.error("db_connect", bad_port),
            "invalid args `port` for command `db_connect`: invalid value: integer `70000`, "
            "expected u16");
  // Argument checks name the first missing required key.
  EXPECT_EQ(db.error("db_connect", {{"sessionId", "x"}}),
            "command db_connect missing required key host");
}

TEST_F(Postgres, StatementsAreClassifiedAndConvertedByTheServer) {
  // Leading spaces and trailing semicolons are trimmed, so this counts as one statement.
  EXPECT_EQ(query("  SELECT 1 AS n ;;").dump(),
            R"({"columns":["n"],"rows":[{"n":1}],"affected":null,"total":null})");
  // No rows means no columns either.
  EXPECT_EQ(query("SELECT 1 AS n WHERE false").dump(),
            R"({"columns":[],"rows":[],"affected":null,"total":null})");
  // Unlike MariaDB, the column is listed once, with the later value 2.
  EXPECT_EQ(query("SELECT 1 AS a, 2 AS a").dump(),
            R"({"columns":["a"],"rows":[{"a":2}],"affected":null,"total":null})");
  // A trailing line comment does not hide the statement.
  EXPECT_EQ(query("SELECT 7 AS n -- a comment at the end")["rows"][0]["n"], 7);
  const Json cells = query(
      "SELECT 1.10::numeric AS d, 9223372036854775807::bigint AS b, true AS t, "
      "'{\"x\":[1]}'::jsonb AS j, DATE '2024-01-31' AS day, NULL::text AS nothing")["rows"][0];
  // numeric 1.10 comes back as the number 1.1 here, jsonb as the server's text with its own
  // spacing, and a date as a string.
  EXPECT_EQ(cells.dump(), R"({"d":1.1,"b":9223372036854775807,"t":true,"j":"{\"x\": [1]}","day":"2024-01-31","nothing":null})");
  // A value nested past the reader's limit makes its row null; the statement succeeds.
  std::string deep = "1";
  // Two hundred nested ROW calls.
  for (int i = 0; i < 200; ++i) deep = "ROW(" + deep + ")";
  // Only the row becomes null; no error is returned.
  EXPECT_EQ(query("SELECT " + deep + " AS r")["rows"][0], nullptr);

  const std::string s = schema("t_classify");
  query("CREATE TABLE " + s + ".t (a int)");
  // affected counts the four inserted rows.
  EXPECT_EQ(query("INSERT INTO " + s + ".t VALUES (1),(2),(3),(4)")["affected"], 4);
  EXPECT_NE(query_error("SELECT 1; SELECT 2"), "");  // one statement only
  EXPECT_NE(query_error("INSERT INTO " + s + ".t VALUES (5); INSERT INTO " + s + ".t VALUES (6)"), "");
  // The script runs both inserts and answers 2.
  EXPECT_EQ(db.ok("db_run_script", {{"sessionId", "s"},
                                    {"sql", "INSERT INTO " + s + ".t VALUES (5); INSERT INTO " + s +
                                                ".t VALUES (6);"}}),
            2);
  // The server names the missing relation with its schema.
  EXPECT_EQ(query_error("SELECT * FROM " + s + ".missing"),
            "error returned from database: relation \"" + s + ".missing\" does not exist");
}

TEST_F(Postgres, CopyNeverLeavesAConnectionHanging) {
  const std::string s = schema("t_copy");
  query("CREATE TABLE " + s + ".t (a int)");
  query("INSERT INTO " + s + ".t VALUES (1),(2)");
  // A five-second acquire timeout makes a connection that was never given back fail the pooled
  // queries below rather than hang them.
  db.states.db.pool_settings.acquire_timeout = std::chrono::seconds(5);
  // COPY FROM STDIN through db_query ends in an error containing this text.
  EXPECT_NE(query_error("COPY " + s + ".t FROM STDIN").find("COPY from stdin failed"),
            std::string::npos);
  // COPY TO STDOUT succeeds, with affected counting the two rows copied.
  EXPECT_EQ(query("COPY " + s + ".t TO STDOUT")["affected"], 2);
  // A script's copy whose data the server refuses ends, and the script with it.
  EXPECT_NE(db.error("db_run_script", {{"sessionId", "s"},
                                       {"sql", "INSERT INTO " + s + ".t VALUES (3); COPY " + s +
                                                   ".t FROM STDIN;\nnot a number\n\\.\nINSERT INTO " + s +
                                                   ".t VALUES (4)"}})
                .find("invalid input syntax for type integer"),
            std::string::npos);
  // Every connection of the pool still answers.
  std::vector<std::future<Answer>> runs;
  // pg_sleep(0.1) keeps the three queries running together, so they need different connections of
  // the pool.
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::async(std::launch::async, [&] {
      return db.call("db_query", {{"sessionId", "s"}, {"sql", "SELECT count(*) AS n, pg_sleep(0.1) FROM " + s + ".t"}});
    }));
  for (auto& run : runs) {
    const Answer answer = run.get();
    EXPECT_TRUE(answer.ok) << answer.value;
    // n = 2 shows the script's insert of 3 was undone and 4 never ran.
    EXPECT_EQ(answer.value["rows"][0]["n"], 2);  // the failed script changed nothing
  }
}

TEST_F(Postgres, ThreeStatementsAtOnceAndAKilledBackendIsReplaced) {
  // "killer" holds a lock the four statements wait for, so the session's three connections are
  // all busy at once however slowly the statements are started; the fourth waits for one of them.
  ASSERT_EQ(db.ok("db_connect", server.connect_args("killer")), nullptr);
  // The transaction keeps the advisory lock until COMMIT.
  query("BEGIN", "killer");
  query("SELECT pg_advisory_xact_lock(4343)", "killer");
  std::vector<std::future<Answer>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&] {
      // A shared lock waits behind killer's exclusive one.
      return db.call("db_query", {{"sessionId", "s"},
                                  {"sql", "SELECT pg_backend_pid() AS p, pg_advisory_xact_lock_shared(4343)"}});
    }));
  // Wait (bounded) until three statements wait on the lock at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Json waiting = 0;
  while (waiting != 3 && std::chrono::steady_clock::now() < deadline) {
    // Ungranted advisory locks on this key count the statements still waiting.
    waiting = query("SELECT count(*) AS n FROM pg_locks WHERE locktype = 'advisory' AND objid = 4343 AND NOT granted", "killer")["rows"][0]["n"];
    std::this_thread::yield();
  }
  // COMMIT frees the lock even when the wait ran out.
  query("COMMIT", "killer");
  EXPECT_EQ(waiting, 3);
  std::set<int64_t> backends;
  for (auto& run : runs) {
    const Answer answer = run.get();
    ASSERT_TRUE(answer.ok) << answer.value;
    backends.insert(answer.value["rows"][0]["p"].get<int64_t>());
  }
  // Four statements on three backends: the fourth reused one of them.
  EXPECT_EQ(backends.size(), 3u);

  // Each backend is terminated while idle in the pool.
  for (int64_t pid : backends)
    query("SELECT pg_terminate_backend(" + std::to_string(pid) + ")", "killer");
  const int64_t fresh = backend();  // idle connections are tested before reuse
  EXPECT_EQ(backends.count(fresh), 0u);
}

TEST_F(Postgres, CellsKeepTheServersExactValues) {
  const Json row = query(
      "SELECT 12345678901234567.89::numeric(20,2) AS big, 0.1000000000000000000001::numeric AS tiny, "
      "99999999999999999999::numeric AS wide, 1.10::numeric AS plain, "
      "0.1::float8 + 0.2::float8 AS f, "
      "'{\"n\": 12345678901234567.89, \"m\": [1.5, 0.1000000000000000000001]}'::jsonb AS j, "
      "'[1, 2.5]'::jsonb AS ja, ARRAY[1,2] AS a, ARRAY['x y', 'q\"'] AS s, "
      "'\\xff00'::bytea AS b, 5 AS _q")["rows"][0];
  // Numbers a double cannot hold exactly come back as strings (12345678901234567.89 has nineteen
  // digits), while 1.10 becomes 1.1; jsonb lists its keys as the server stores them, and arrays
  // and bytea arrive in the server's text form.
  EXPECT_EQ(row.dump(),
            R"({"big":"12345678901234567.89","tiny":"0.1000000000000000000001",)"
            R"("wide":"99999999999999999999","plain":1.1,"f":0.30000000000000004,)"
            R"("j":"{\"m\": [1.5, 0.1000000000000000000001], \"n\": 12345678901234567.89}",)"
            R"("ja":"[1, 2.5]","a":"{1,2}","s":"{\"x y\",\"q\\\"\"}","b":"\\xff00","_q":5})");
  EXPECT_EQ(query("SELECT 5 AS _q, 6 AS b")["rows"].dump(), R"([{"_q":5,"b":6}])");
  // Numbers beyond a double's range keep their digits, as cells and inside json and jsonb.
  const std::string zeros308(308, '0');
  // Worked example: 1e400 reads as "1" and 400 zeros; json keeps the written text "[1e400]", while
  // jsonb stores 2e308 and writes it out as 2 and 308 zeros.
  EXPECT_EQ(query("SELECT 1e400::numeric AS h, -1e309::numeric AS n, '[1e400]'::json AS j, "
                  "'{\"x\": 2e308}'::jsonb AS b, 7 AS k")["rows"]
                .dump(),
            R"([{"h":"1)" + std::string(400, '0') + R"(","n":"-1)" + std::string(309, '0') +
                R"(","j":"[1e400]","b":"{\"x\": 2)" + zeros308 + R"(}","k":7}])");
  // Array columns of a table read the same way; a column named _q does not hide the row.
  EXPECT_EQ(query("SELECT * FROM (VALUES (ARRAY[1,NULL]::int[], 7)) AS v(_q, n)")["rows"].dump(),
            R"([{"_q":"{1,NULL}","n":7}])");
}

// Worked example: 1.10 fits a double and keeps its text "1.10"; 12345678901234567.89, 1e400 and
// 18446744073709551617 do not and become strings, while 18446744073709551615 fits an unsigned
// 64-bit integer and 1e23 comes out as 1 and 23 zeros, both staying numbers.
TEST_F(Postgres, AnswersKeepTheServersRowTextByteForByte) {
  // Returns the written answer text, or "" when the call failed.
  const auto raw = [&](const std::string& sql) {
    Answer answer = db.call("db_query", {{"sessionId", "s"}, {"sql", sql}});
    EXPECT_TRUE(answer.ok) << sql;
    return answer.json_text.value_or("");
  };
  // Rows the server wrote go out as it wrote them: the white space and escapes inside json values,
  // unicode escapes, nulls, bytes and numbers a double holds exactly.
  EXPECT_EQ(raw("SELECT 7 AS i, -9223372036854775808 AS mi, 1.10::numeric AS d, NULL::int AS z, "
                "E'\"q\" \\\\ \\t\\u00e9\\U0001F600\\x01\\x7f' AS t, "
                "'{\"a\" : [1, 2.50, {\"b\": \"\\u00e9\\ud83d\\ude00\\/\"}], \"n\": null}'::json AS j, "
                "'{\"k\": [true, false, null, 1e2, -0.5E-3]}'::jsonb AS jb, '\\xff00'::bytea AS b, "
                "true AS f, timestamptz '2024-01-31 12:00:00+00' AT TIME ZONE 'UTC' AS at"),
            R"({"columns":["i","mi","d","z","t","j","jb","b","f","at"],"rows":[{"i":7,)"
            R"("mi":-9223372036854775808,"d":1.10,"z":null,"t":"\"q\" \\ \té😀\u0001)" "\x7f"
            R"(","j":"{\"a\" : [1, 2.50, {\"b\": \"\\u00e9\\ud83d\\ude00\\/\"}], \"n\": null}",)"
            R"("jb":"{\"k\": [true, false, null, 100, -0.0005]}","b":"\\xff00","f":true,)"
            R"("at":"2024-01-31T12:00:00"}],"affected":null,"total":null})");
  // Rows the reader has to change are written again: numbers a double would change or cannot
  // hold, a name given twice, nesting past the limit; the rows around them stay as they came, and
  // every other number keeps the server's digits.
  EXPECT_EQ(raw("SELECT * FROM (VALUES (1, 1.10), (2, 12345678901234567.89), (3, 1e400::numeric), "
                "(4, 18446744073709551615), (5, 18446744073709551617), (6, 1e23)) AS v(n, d)"),
            R"({"columns":["n","d"],"rows":[{"n":1,"d":1.10},{"n":2,"d":"12345678901234567.89"},)"
            R"({"n":3,"d":"1)" + std::string(400, '0') + R"("},{"n":4,"d":18446744073709551615},)"
            R"({"n":5,"d":"18446744073709551617"},{"n":6,"d":100000000000000000000000}],)"
            R"("affected":null,"total":null})");
  // Two hundred nested ROW calls pass the nesting limit.
  std::string deep = "1";
  for (int i = 0; i < 200; ++i) deep = "ROW(" + deep + ")";
  // The row becomes null while the columns are still listed.
  EXPECT_EQ(raw("SELECT 1 AS n, " + deep + " AS r"),
            R"({"columns":["n","r"],"rows":[null],"affected":null,"total":null})");
  // The duplicate name keeps the later value with its digits 2.50.
  EXPECT_EQ(raw("SELECT 1 AS a, 2.50 AS a"),
            R"({"columns":["a"],"rows":[{"a":2.50}],"affected":null,"total":null})");
}

TEST_F(Postgres, NumbersKeepTheServersTextBesideOnesADoubleWouldChange) {
  // A 19-digit numeric makes the row be written again; the numbers beside it keep their digits.
  const Answer answer = db.call(
      "db_query", {{"sessionId", "s"},
                   {"sql", "SELECT 1250.50::numeric(10,2) AS amount, 1234567890.123456789 AS wide, "
                           "'-0'::float8 AS z, 300.00 AS whole, 1 AS twice, 2.50 AS twice"}});
  // json_text is present only when the call succeeded.
  ASSERT_TRUE(answer.json_text) << answer.value;
  // amount and whole keep their trailing zeros, z keeps its sign as -0, wide has nineteen digits
  // and becomes a string, and twice keeps the later value.
  EXPECT_EQ(*answer.json_text,
            R"({"columns":["amount","wide","z","whole","twice"],"rows":[{"amount":1250.50,)"
            R"("wide":"1234567890.123456789","z":-0,"whole":300.00,"twice":2.50}],"affected":null,"total":null})");
}

TEST_F(Postgres, JsonCellsAreTheServersTextApartFromSqlNullAndText) {
  const std::string s = schema("t_json");
  // A composite type, so ROW(...) has a named type to cast to.
  query("CREATE TYPE " + s + ".pair AS (a int, b text)");
  const Answer answer = db.call(
      "db_query", {{"sessionId", "s"},
                   {"sql", "SELECT '\"abc\"'::jsonb AS js, 'abc'::text AS t, 'null'::json AS jn, "
                           "NULL::jsonb AS sn, '{\"a\" : 1,  \"a\": [2.50]}'::json AS j, "
                           "ROW(1, 'x y')::" + s + ".pair AS p, ARRAY['{\"k\": 1}'::jsonb] AS ja"}});
  ASSERT_TRUE(answer.json_text) << answer.value;
  // A jsonb string keeps its quotes while text does not; json null is the text "null" while SQL
  // null is null; json keeps the duplicate key and spacing; the composite and the jsonb array
  // arrive in the server's record and array text.
  EXPECT_EQ(*answer.json_text,
            R"({"columns":["js","t","jn","sn","j","p","ja"],"rows":[{"js":"\"abc\"","t":"abc",)"
            R"("jn":"null","sn":null,"j":"{\"a\" : 1,  \"a\": [2.50]}",)"
            R"~("p":"(1,\"x y\")",)~"
            R"("ja":"{\"{\\\"k\\\": 1}\"}"}],"affected":null,"total":null})");
}

TEST_F(Postgres, ExactNumbersAndArraysEditTheirOwnRow) {
  const std::string s = schema("t_exact");
  // The key is an exact numeric plus an int array.
  query("CREATE TABLE " + s + ".t (id numeric(20,2), tags int[], v text, PRIMARY KEY (id, tags))");
  auto edit = [&](const std::string& command, Json args) {
    args["sessionId"] = "s";
    args["schema"] = s;
    args["table"] = "t";
    return db.call(command, std::move(args)).value;
  };
  EXPECT_EQ(edit("db_insert", {{"values", {{"id", "12345678901234567.89"}, {"tags", "{1,2}"}, {"v", "a"}}}}), 1);
  // The two ids differ only in the last cent, past what a double keeps, so a key read through a
  // double could not tell the rows apart.
  EXPECT_EQ(edit("db_insert", {{"values", {{"id", "12345678901234567.88"}, {"tags", "{1,2}"}, {"v", "b"}}}}), 1);
  const Json rows = db.ok("db_table_rows", {{"sessionId", "s"}, {"schema", s}, {"table", "t"}, {"limit", 10}, {"offset", 0}})["rows"];
  ASSERT_EQ(rows.size(), 2u);
  const Json& second = rows[1];  // ordered by the key
  // The numeric key arrives as a string and the array in the server's text form.
  EXPECT_EQ(second.dump(), R"({"id":"12345678901234567.89","tags":"{1,2}","v":"a"})");
  // The key is built from the values exactly as the page showed them.
  const Json key{{"id", second["id"]}, {"tags", second["tags"]}};
  EXPECT_EQ(edit("db_update", {{"pk", key}, {"values", {{"v", "changed"}}}}), 1);
  // Only the .89 row changed; the .88 row keeps "b".
  EXPECT_EQ(query("SELECT v FROM " + s + ".t ORDER BY id")["rows"].dump(), R"([{"v":"b"},{"v":"changed"}])");
  // The same key deletes that row.
  EXPECT_EQ(edit("db_delete", {{"pk", key}}), 1);
}

TEST_F(Postgres, AnEditedRowKeepsItsPlaceAndNumbersKeepTheirDigits) {
  const std::string s = schema("t_place");
  query("CREATE TABLE " + s + ".t (id int PRIMARY KEY, amount numeric(10,2))");
  query("INSERT INTO " + s + ".t VALUES (1, 1250.50), (2, 300.00), (3, 7)");
  // An update writes a new row version at the table's end; the page still lists it first.
  EXPECT_EQ(db.ok("db_update", {{"sessionId", "s"}, {"schema", s}, {"table", "t"}, {"pk", {{"id", 1}}},
                                {"values", {{"amount", "99.9"}}}}),
            1);
  const Answer page = db.call("db_table_rows", {{"sessionId", "s"}, {"schema", s}, {"table", "t"},
                                                {"limit", 10}, {"offset", 0}});
  ASSERT_TRUE(page.json_text) << page.value;
  // The server's digits reach the page as it wrote them: numeric(10,2) keeps both decimals.
  EXPECT_EQ(*page.json_text,
            R"({"columns":["id","amount"],"rows":[{"id":1,"amount":99.90},{"id":2,"amount":300.00},)"
            R"({"id":3,"amount":7.00}],"affected":null,"total":3})");
}

TEST_F(Postgres, PagesShowEveryRowOnceOnTablesBiggerThanTheBufferCache) {
  // Beyond a quarter of shared_buffers the server lets scans start where another one is, so a
  // page without an order can begin anywhere in the table.
  const std::string s = schema("t_pages");
  query("CREATE TABLE " + s + ".keyed (id int PRIMARY KEY, pad text)");
  query("CREATE TABLE " + s + ".keyless (id int, pad text)");
  // Forty thousand rows each with 200 characters of padding make both tables large.
  for (const char* table : {"keyed", "keyless"})
    query(std::string("INSERT INTO ") + s + "." + table +
          " SELECT g, repeat('x', 200) FROM generate_series(1, 40000) g");
  // Table size divided by block size gives its page count.
  const int64_t pages = query(
      "SELECT pg_relation_size('" + s + ".keyless') / current_setting('block_size')::int8 AS n")["rows"][0]["n"].get<int64_t>();
  // shared_buffers is read in blocks, the same unit as the page count.
  const int64_t buffers = query("SELECT setting::int8 AS n FROM pg_settings WHERE name = 'shared_buffers'")["rows"][0]["n"].get<int64_t>();
  // Below this size the scans the test is about do not start mid-table, so the check would prove
  // nothing.
  ASSERT_GT(pages, buffers / 4);
  for (const char* table : {"keyed", "keyless"}) {
    SCOPED_TRACE(table);
    // Counts per id, index 0 unused; at() throws on an id outside 0..40000.
    std::vector<int> seen(40001, 0);
    // Sixteen pages of 2500 rows cover all 40000.
    for (int offset = 0; offset < 40000; offset += 2500) {
      // A concurrent scan moves the shared start position between pages.
      query(std::string("SELECT count(*) FROM ") + s + "." + table, "s");
      const Json page = db.ok("db_table_rows", {{"sessionId", "s"}, {"schema", s}, {"table", table}, {"limit", 2500}, {"offset", offset}});
      for (const Json& row : page["rows"]) ++seen.at(row["id"].get<int>());
    }
    // Every id seen exactly once: no row lost or repeated across pages.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), 40000);
  }
}

TEST_F(Postgres, AFailedScriptLeavesNoTransactionBehind) {
  const std::string s = schema("t_script");
  query("CREATE TABLE " + s + ".t (a int PRIMARY KEY)");
  // A second session shows what was committed.
  ASSERT_EQ(db.ok("db_connect", server.connect_args("other")), nullptr);
  auto count = [&] { return query("SELECT count(*) AS n FROM " + s + ".t", "other")["rows"][0]["n"]; };

  EXPECT_NE(db.error("db_run_script", {{"sessionId", "s"}, {"sql", "BEGIN; INSERT INTO " + s + ".t VALUES (1); SELECT nope;"}}), "");
  EXPECT_EQ(query("SELECT 1 AS n")["rows"][0]["n"], 1);  // not "current transaction is aborted"
  EXPECT_EQ(db.ok("db_insert", {{"sessionId", "s"}, {"schema", s}, {"table", "t"}, {"values", {{"a", 2}}}}), 1);
  EXPECT_EQ(count(), 1);  // the edit is committed; the script's row is gone

  // A transaction the user opened before the script stays theirs to end.
  query("BEGIN");
  query("INSERT INTO " + s + ".t VALUES (3)");
  // The script inserts 4 and then fails inside the user's transaction.
  EXPECT_NE(db.error("db_run_script", {{"sessionId", "s"}, {"sql", "INSERT INTO " + s + ".t VALUES (4); SELECT nope;"}}), "");
  // The transaction is now aborted and stays so until the user ends it.
  EXPECT_NE(query_error("SELECT 1").find("current transaction is aborted"), std::string::npos);
  query("ROLLBACK");
  // ROLLBACK drops rows 3 and 4, leaving row 2.
  EXPECT_EQ(count(), 1);
}

TEST_F(Postgres, ABusySessionDoesNotHoldUpAnother) {
  // "holder" takes a lock that every statement of "busy" waits for: more of them than the
  // program has shared blocking threads.
  ASSERT_EQ(db.ok("db_connect", server.connect_args("holder")), nullptr);
  ASSERT_EQ(db.ok("db_connect", server.connect_args("busy")), nullptr);
  query("BEGIN", "holder");
  // The holder's transaction keeps the exclusive advisory lock until COMMIT.
  query("SELECT pg_advisory_xact_lock(4242)", "holder");
  std::vector<std::future<Answer>> waiting;
  // Twelve blocked statements: three run on busy's connections and the rest wait for one.
  for (int i = 0; i < 12; ++i)
    waiting.push_back(std::async(std::launch::async, [&] {
      return db.call("db_query", {{"sessionId", "busy"}, {"sql", "SELECT pg_advisory_xact_lock_shared(4242)"}});
    }));
  // Wait until the busy session's three connections are all stuck on the lock.
  for (;;) {
    const Json n = query("SELECT count(*) AS n FROM pg_locks WHERE locktype = 'advisory' AND objid = 4242 AND NOT granted", "holder");
    // Three ungranted locks: busy's three connections are all blocked.
    if (n["rows"][0]["n"] == 3) break;
    std::this_thread::yield();
  }
  // "s" is a different session, so it still answers.
  EXPECT_EQ(query("SELECT 1 AS n")["rows"][0]["n"], 1);  // another session answers meanwhile
  // A zero wait shows that none of the twelve has finished.
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  query("COMMIT", "holder");
  // After COMMIT all twelve complete.
  for (auto& w : waiting) EXPECT_TRUE(w.get().ok);
}

TEST_F(Postgres, ReplacingABusySessionAnswersWhileItsStatementsRun) {
  // "holder" takes a lock that every statement of "busy" waits for, so all three of its
  // connections (and threads) stay busy until the lock is let go.
  ASSERT_EQ(db.ok("db_connect", server.connect_args("holder")), nullptr);
  ASSERT_EQ(db.ok("db_connect", server.connect_args("busy")), nullptr);
  query("BEGIN", "holder");
  query("SELECT pg_advisory_xact_lock(4444)", "holder");
  std::vector<std::future<Answer>> old_statements;
  for (int i = 0; i < 3; ++i)
    old_statements.push_back(std::async(std::launch::async, [&] {
      return db.call("db_query", {{"sessionId", "busy"},
                                  {"sql", "SELECT pg_backend_pid() AS p, pg_advisory_xact_lock_shared(4444)"}});
    }));
  // Counts busy's statements still waiting on the lock.
  auto waiting_on_lock = [&] {
    return query("SELECT count(*) AS n FROM pg_locks WHERE locktype = 'advisory' AND objid = 4444 "
                 "AND NOT granted", "holder")["rows"][0]["n"];
  };
  while (waiting_on_lock() != 3) std::this_thread::yield();

  // The new session is connected and usable while the old one's statements still wait.
  ASSERT_EQ(db.ok("db_connect", server.connect_args("busy")), nullptr);
  const int64_t fresh = backend("busy");
  // Replacing the session did not end the old statements.
  EXPECT_EQ(waiting_on_lock(), 3);
  for (auto& s : old_statements) EXPECT_EQ(s.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The old statements finish on the old connections, which then close.
  query("COMMIT", "holder");
  std::set<int64_t> old_backends;
  for (auto& s : old_statements) {
    const Answer answer = s.get();
    ASSERT_TRUE(answer.ok) << answer.value;
    old_backends.insert(answer.value["rows"][0]["p"].get<int64_t>());
  }
  // The fresh connection is none of the old backends.
  EXPECT_EQ(old_backends.count(fresh), 0u);
  std::string list;
  // Comma-separated pid list for the IN clause.
  for (int64_t pid : old_backends) list += (list.empty() ? "" : ",") + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Json left;
  // Polls, up to thirty seconds, until the old backends have disconnected.
  do {
    left = query("SELECT count(*) AS n FROM pg_stat_activity WHERE pid IN (" + list + ")",
                 "holder")["rows"][0]["n"];
  } while (left != 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(left, 0);
  // busy stays on the fresh connection.
  EXPECT_EQ(backend("busy"), fresh);
}

TEST_F(Postgres, ATransactionTheUserBeganKeepsItsConnection) {
  const std::string s = schema("t_txn");
  query("CREATE TABLE " + s + ".t (a int)");
  // BEGIN ties the session to one connection until the transaction ends.
  query("BEGIN");
  query("INSERT INTO " + s + ".t VALUES (1)");
  // Statements sent together while the transaction is open all run on its connection and see
  // its uncommitted row.
  std::vector<std::future<Answer>> runs;
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::async(std::launch::async, [&] {
      return db.call("db_query", {{"sessionId", "s"},
                                  {"sql", "SELECT pg_backend_pid() AS p, count(*) AS n FROM " + s + ".t"}});
    }));
  std::set<int64_t> backends;
  for (auto& run : runs) {
    const Answer answer = run.get();
    ASSERT_TRUE(answer.ok) << answer.value;
    // Each sees the uncommitted row.
    EXPECT_EQ(answer.value["rows"][0]["n"], 1);
    backends.insert(answer.value["rows"][0]["p"].get<int64_t>());
  }
  // All three ran on one backend.
  EXPECT_EQ(backends.size(), 1u);
  // Paging also uses the transaction's connection and counts its uncommitted row.
  EXPECT_EQ(db.ok("db_table_rows", {{"sessionId", "s"}, {"schema", s}, {"table", "t"}, {"limit", 10}, {"offset", 0}})["total"], 1);
  query("COMMIT");
  ASSERT_EQ(db.ok("db_connect", server.connect_args("other")), nullptr);
  // Once committed, the row is visible to another session.
  EXPECT_EQ(query("SELECT count(*) AS n FROM " + s + ".t", "other")["rows"][0]["n"], 1);

  // A failed statement inside a transaction keeps it open until ROLLBACK.
  query("BEGIN");
  query("INSERT INTO " + s + ".t VALUES (2)");
  EXPECT_NE(query_error("SELECT nope"), "");
  // After the error, every statement fails until ROLLBACK.
  EXPECT_NE(query_error("SELECT 1").find("current transaction is aborted"), std::string::npos);
  query("ROLLBACK");
  // Row 2 is gone; row 1 remains.
  EXPECT_EQ(query("SELECT count(*) AS n FROM " + s + ".t")["rows"][0]["n"], 1);

  // Closing the session ends an open transaction without committing it.
  query("BEGIN");
  query("INSERT INTO " + s + ".t VALUES (3)");
  EXPECT_EQ(db.ok("db_close", {{"sessionId", "s"}}), nullptr);
  // Row 3 was never committed.
  EXPECT_EQ(query("SELECT count(*) AS n FROM " + s + ".t", "other")["rows"][0]["n"], 1);
}

TEST_F(Postgres, CatalogListsUserSchemasKeysAndPages) {
  const std::string s = schema("pgdata");  // a user schema that starts with "pg"
  query("CREATE TABLE " + s + ".composite (a int, b text, c text DEFAULT 'x' NOT NULL, PRIMARY KEY (a, b))");
  query("CREATE TABLE " + s + ".serial (id serial PRIMARY KEY, v text)");
  query("CREATE TABLE " + s + ".keyless (v text)");
  // A table name holding a double quote, written doubled inside quotes.
  query("CREATE TABLE " + s + ".\"we\"\"ird\" (v int)");
  // 250 rows for paging.
  query("INSERT INTO " + s + ".keyless SELECT g::text FROM generate_series(1, 250) g");
  query("INSERT INTO " + s + ".\"we\"\"ird\" VALUES (1)");

  const Json schemas = db.ok("db_schemas", {{"sessionId", "s"}});
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), Json(s)), schemas.end()) << schemas;
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), Json("public")), schemas.end());
  // pg_toast is not listed, though the user schema also starts with "pg".
  EXPECT_EQ(std::find(schemas.begin(), schemas.end(), Json("pg_toast")), schemas.end());

  const Json tables = db.ok("db_tables", {{"sessionId", "s"}});
  // Other tests run side by side, so only this schema's tables are compared.
  Json mine = Json::array();
  for (const Json& t : tables)
    if (t["schema"] == s) mine.push_back(t);
  EXPECT_EQ(mine.dump(), R"([{"schema":"pgdata","name":"composite"},{"schema":"pgdata","name":"keyless"},{"schema":"pgdata","name":"serial"},{"schema":"pgdata","name":"we\"ird"}])");

  auto columns = [&](const std::string& table) {
    return db.ok("db_columns", {{"sessionId", "s"}, {"schema", s}, {"table", table}}).dump();
  };
  // Defaults are the server's expression text, with its cast.
  EXPECT_EQ(columns("composite"),
            R"([{"name":"a","data_type":"integer","nullable":false,"default":null,"is_pk":true},)"
            R"({"name":"b","data_type":"text","nullable":false,"default":null,"is_pk":true},)"
            R"({"name":"c","data_type":"text","nullable":false,"default":"'x'::text","is_pk":false}])");
  // A serial column reports its sequence default.
  EXPECT_EQ(columns("serial"),
            R"~([{"name":"id","data_type":"integer","nullable":false,"default":"nextval('pgdata.serial_id_seq'::regclass)","is_pk":true},)~"
            R"({"name":"v","data_type":"text","nullable":true,"default":null,"is_pk":false}])");
  EXPECT_EQ(columns("keyless"), R"([{"name":"v","data_type":"text","nullable":true,"default":null,"is_pk":false}])");
  // An unknown table gives an empty list, not an error.
  EXPECT_EQ(columns("missing"), "[]");

  auto page = [&](const std::string& table, int limit, int offset) {
    return db.ok("db_table_rows", {{"sessionId", "s"}, {"schema", s}, {"table", table}, {"limit", limit}, {"offset", offset}});
  };
  // Offset 200 of 250 leaves 50 rows for a limit of 100; total counts all 250, and affected is
  // null for a read.
  const Json third = page("keyless", 100, 200);
  EXPECT_EQ(third["rows"].size(), 50u);
  EXPECT_EQ(third["total"], 250);
  EXPECT_EQ(third["affected"], nullptr);
  // An empty table gives empty columns as well as rows, and total 0.
  EXPECT_EQ(page("composite", 10, 0).dump(), R"({"columns":[],"rows":[],"affected":null,"total":0})");
  // The name is given unquoted; the command quotes it.
  EXPECT_EQ(page("we\"ird", 10, 0)["rows"].dump(), R"([{"v":1}])");
  // A negative limit reaches the server, which refuses it.
  EXPECT_EQ(db.error("db_table_rows", {{"sessionId", "s"}, {"schema", s}, {"table", "keyless"}, {"limit", -1}, {"offset", 0}}),
            "error returned from database: LIMIT must not be negative");
  // A string limit fails argument parsing.
  EXPECT_EQ(db.error("db_table_rows", {{"sessionId", "s"}, {"schema", s}, {"table", "keyless"}, {"limit", "10"}, {"offset", 0}}),
            "invalid args `limit` for command `db_table_rows`: type must be number, but is string");
}

TEST_F(Postgres, RowEditsBindTheirValues) {
  const std::string s = schema("t_rows");
  query("CREATE TABLE " + s + ".people (id int, tag text, name text, doc text, flag boolean, PRIMARY KEY (id, tag))");
  auto edit = [&](const std::string& command, Json args) {
    args["sessionId"] = "s";
    args["schema"] = s;
    args["table"] = "people";
    return db.call(command, std::move(args));
  };
  // The quote and backslash are stored as typed.
  EXPECT_EQ(edit("db_insert", {{"values", {{"id", 1}, {"tag", "a"}, {"name", "O'Brien"}, {"doc", "a\\b"}, {"flag", true}}}}).value, 1);
  // Text with a quote, a semicolon and a comment marker is stored as text; the doc object becomes
  // its compact JSON text.
  EXPECT_EQ(edit("db_insert", {{"values", {{"id", 2}, {"tag", "a"}, {"name", "x'); DROP TABLE people; --"}, {"doc", Json::parse(R"({"k":[1,"two"]})")}}}}).value, 1);
  // flag was not given for row 2, so it is null.
  EXPECT_EQ(query("SELECT name, doc, flag FROM " + s + ".people ORDER BY id")["rows"].dump(),
            R"([{"name":"O'Brien","doc":"a\\b","flag":true},{"name":"x'); DROP TABLE people; --","doc":"{\"k\":[1,\"two\"]}","flag":null}])");

  EXPECT_EQ(edit("db_update", {{"pk", {{"id", 1}, {"tag", "a"}}}, {"values", {{"name", "Ann \"Q\""}, {"flag", false}}}}).value, 1);
  EXPECT_EQ(query("SELECT name, flag FROM " + s + ".people WHERE id = 1")["rows"][0].dump(), R"({"name":"Ann \"Q\"","flag":false})");
  // Nothing matches: the count says so.
  EXPECT_EQ(edit("db_update", {{"pk", {{"id", 9}, {"tag", "a"}}}, {"values", {{"name", "z"}}}}).value, 0);
  // A null key value matches no row.
  EXPECT_EQ(edit("db_update", {{"pk", {{"id", nullptr}, {"tag", "a"}}}, {"values", {{"name", "z"}}}}).value, 0);
  // tag b differs from the row's a.
  EXPECT_EQ(edit("db_delete", {{"pk", {{"id", 2}, {"tag", "b"}}}}).value, 0);
  EXPECT_EQ(edit("db_delete", {{"pk", {{"id", 2}, {"tag", "a"}}}}).value, 1);
  const Answer bad = edit("db_insert", {{"values", {{"id", "not a number"}, {"tag", "t"}}}});
  EXPECT_FALSE(bad.ok);
  // The text reaches the server, which rejects it for the integer column.
  EXPECT_EQ(bad.value, "error returned from database: invalid input syntax for type integer: \"not a number\"");

  // Empty maps are refused before the session is looked up.
  EXPECT_EQ(db.error("db_insert", {{"sessionId", "none"}, {"schema", s}, {"table", "people"}, {"values", Json::object()}}), "Değer yok");
  EXPECT_EQ(db.error("db_update", {{"sessionId", "none"}, {"schema", s}, {"table", "people"}, {"pk", Json::object()}, {"values", {{"a", 1}}}}),
            "Birincil anahtar yok (güncelleme güvenli değil)");
  EXPECT_EQ(db.error("db_delete", {{"sessionId", "none"}, {"schema", s}, {"table", "people"}, {"pk", Json::object()}}),
            "Birincil anahtar yok (silme güvenli değil)");
  // With a non-empty key the session lookup runs and fails.
  EXPECT_EQ(db.error("db_delete", {{"sessionId", "none"}, {"schema", s}, {"table", "people"}, {"pk", {{"id", 1}}}}),
            "Veritabanı oturumu bulunamadı");
}

TEST_F(Postgres, DefinitionStatements) {
  const std::string s = "t_ddl";
  // Dropped first because db_create_schema below must create it.
  query("DROP SCHEMA IF EXISTS " + s + " CASCADE");
  auto call = [&](const std::string& command, Json args) {
    args["sessionId"] = "s";
    return db.call(command, std::move(args));
  };
  EXPECT_EQ(call("db_create_schema", {{"name", s}}).value, nullptr);
  const Json columns = Json::parse(R"~([
    {"name":"id","dataType":"integer","nullable":false,"default":null,"isPk":true},
    {"name":"region","dataType":"text","nullable":false,"isPk":true},
    {"name":"title","dataType":"varchar(20)","nullable":true,"default":"'x'","isPk":false}])~");
  EXPECT_EQ(call("db_create_table", {{"schema", s}, {"table", "items"}, {"columns", columns}}).value, nullptr);
  // varchar(20) is reported as "character varying" without length, and its default as the cast
  // expression.
  EXPECT_EQ(db.ok("db_columns", {{"sessionId", "s"}, {"schema", s}, {"table", "items"}}).dump(),
            R"([{"name":"id","data_type":"integer","nullable":false,"default":null,"is_pk":true},)"
            R"({"name":"region","data_type":"text","nullable":false,"default":null,"is_pk":true},)"
            R"({"name":"title","data_type":"character varying","nullable":true,"default":"'x'::character varying","is_pk":false}])");
  const Answer again = call("db_create_table", {{"schema", s}, {"table", "items"}, {"columns", columns}});
  // A second create fails with the server's error.
  EXPECT_EQ(again.value, "error returned from database: relation \"items\" already exists");
  // cascade false is refused while the table exists.
  EXPECT_EQ(call("db_drop_schema", {{"name", s}, {"cascade", false}}).value,
            "error returned from database: cannot drop schema t_ddl because other objects depend on it");
  EXPECT_EQ(call("db_drop_table", {{"schema", s}, {"table", "items"}}).value, nullptr);
  // A table again, so the cascading drop has something to remove.
  call("db_create_table", {{"schema", s}, {"table", "again"}, {"columns", columns}});
  EXPECT_EQ(call("db_drop_schema", {{"name", s}, {"cascade", true}}).value, nullptr);
  // The schema is gone.
  EXPECT_EQ(query("SELECT count(*) AS n FROM information_schema.schemata WHERE schema_name = '" + s + "'")["rows"][0]["n"], 0);

  query("DROP DATABASE IF EXISTS pg_ddl_db");
  // db_create_database works on PostgreSQL too.
  EXPECT_EQ(call("db_create_database", {{"name", "pg_ddl_db"}}).value, nullptr);
  query("DROP DATABASE pg_ddl_db");

  // An empty column list is refused before the session lookup.
  EXPECT_EQ(db.error("db_create_table", {{"sessionId", "none"}, {"schema", s}, {"table", "t"}, {"columns", Json::array()}}),
            "En az bir kolon gerekli");
  const Json blank = Json::parse(R"([{"name":" ","dataType":"int","nullable":true,"isPk":false}])");
  // A blank name is checked after the lookup, so the missing session is reported first.
  EXPECT_EQ(db.error("db_create_table", {{"sessionId", "none"}, {"schema", s}, {"table", "t"}, {"columns", blank}}),
            "Veritabanı oturumu bulunamadı");
  // With a real session the blank name is refused.
  EXPECT_EQ(call("db_create_table", {{"schema", s}, {"table", "t"}, {"columns", blank}}).value,
            "Kolon adı ve tipi gerekli");
  // A column without dataType fails parsing.
  EXPECT_EQ(db.error("db_create_table", {{"sessionId", "s"}, {"schema", s}, {"table", "t"}, {"columns", Json::parse(R"([{"name":"a"}])")}}),
            "invalid args `columns` for command `db_create_table`: missing field `dataType`");
}

}  // namespace
}  // namespace orvane::testing
