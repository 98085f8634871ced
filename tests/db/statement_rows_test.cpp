// A statement typed in the SQL editor shows the rows the server says it returns, whatever its first
// word, runs once, and reports a count only when it returns no rows; comments after its last
// semicolon are dropped. Through the real command table on each engine, in order (each statement
// sees what the ones before it changed); the rows are those psql and mariadb print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_harness.h"

namespace orvane::testing {
namespace {

struct Case {
  std::string sql;
  std::string answer;  // db_query's whole answer
};

std::string rows(const std::string& columns, const std::string& rows) {
  return R"({"columns":)" + columns + R"(,"rows":)" + rows + R"(,"affected":null,"total":null})";
}
std::string affected(int count) {
  return R"({"columns":[],"rows":[],"affected":)" + std::to_string(count) + R"(,"total":null})";
}

struct PostgresEngine {
  static ServerSettings server() { return postgres_server(); }
  static std::vector<std::string> setup() {
    return {"DROP SCHEMA IF EXISTS stmt_rows CASCADE", "CREATE SCHEMA stmt_rows",
            "CREATE TABLE stmt_rows.t (id serial PRIMARY KEY, v text, n int NOT NULL DEFAULT 0)",
            "CREATE PROCEDURE stmt_rows.p(IN a int, INOUT b int) LANGUAGE plpgsql "
            "AS $$ BEGIN b := a + 1; END $$;"};
  }
  static std::vector<Case> cases() {
    return {
        {"INSERT INTO stmt_rows.t (v) VALUES ('a'), ('b') RETURNING id, v;",
         rows(R"(["id","v"])", R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])")},
        {"UPDATE stmt_rows.t SET v = upper(v) WHERE id = 1 RETURNING *",
         rows(R"(["id","v","n"])", R"([{"id":1,"v":"A","n":0}])")},
        {"WITH u AS (UPDATE stmt_rows.t SET n = n + 1 RETURNING id) SELECT count(*) AS changed FROM u",
         rows(R"(["changed"])", R"([{"changed":2}])")},
        {"EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) INSERT INTO stmt_rows.t (v) VALUES ('c')",
         rows(R"(["QUERY PLAN"])", R"~([{"QUERY PLAN":"Insert on t (actual rows=0 loops=1)"},)~"
                                   R"~({"QUERY PLAN":"  ->  Result (actual rows=1 loops=1)"}])~")},
        // The row EXPLAIN ANALYZE inserted, once.
        {"DELETE FROM stmt_rows.t WHERE v = 'c' RETURNING id, v",
         rows(R"(["id","v"])", R"([{"id":3,"v":"c"}])")},
        {"EXPLAIN (COSTS OFF) SELECT 1", rows(R"(["QUERY PLAN"])", R"([{"QUERY PLAN":"Result"}])")},
        {"SHOW search_path", rows(R"(["search_path"])", R"([{"search_path":"\"$user\", public"}])")},
        {"(SELECT id, v FROM stmt_rows.t ORDER BY id)",
         rows(R"(["id","v"])", R"([{"id":1,"v":"A"},{"id":2,"v":"b"}])")},
        {"CALL stmt_rows.p(1, NULL)", rows(R"(["b"])", R"([{"b":2}])")},
        {"VALUES (1, 'x')", rows(R"(["column1","column2"])", R"([{"column1":1,"column2":"x"}])")},
        {"TABLE stmt_rows.t ORDER BY id",
         rows(R"(["id","v","n"])", R"([{"id":1,"v":"A","n":1},{"id":2,"v":"b","n":1}])")},
        {"SELECT id FROM stmt_rows.t ORDER BY id; -- bak", rows(R"(["id"])", R"([{"id":1},{"id":2}])")},
        {"SELECT id FROM stmt_rows.t ORDER BY id; /* son */ ;\n-- bak\n",
         rows(R"(["id"])", R"([{"id":1},{"id":2}])")},
        {"UPDATE stmt_rows.t SET v = v WHERE false", affected(0)},
        {"DELETE FROM stmt_rows.t WHERE id = 99 RETURNING id", rows("[]", "[]")},
        // Rows without columns are rows, not a count of changed rows.
        {"SELECT FROM stmt_rows.t", rows("[]", "[{},{}]")},
        {"SELECT * INTO stmt_rows.copy FROM stmt_rows.t", affected(2)},
        // Statements that refuse to run inside a transaction block run on their own.
        {"CREATE INDEX CONCURRENTLY t_v ON stmt_rows.t (v) -- bak", affected(0)},
        {"VACUUM stmt_rows.t;", affected(0)},
    };
  }
};

struct MariaDbEngine {
  static ServerSettings server() { return mysql_server(); }
  static std::vector<std::string> setup() {
    return {"DROP DATABASE IF EXISTS stmt_rows", "CREATE DATABASE stmt_rows",
            "CREATE TABLE stmt_rows.t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10), "
            "n INT NOT NULL DEFAULT 0)",
            "CREATE PROCEDURE stmt_rows.p() BEGIN SELECT 1 AS a; SELECT 2 AS b; END"};
  }
  static std::vector<Case> cases() {
    return {
        {"INSERT INTO stmt_rows.t (v) VALUES ('a'), ('b') RETURNING id, v;",
         rows(R"(["id","v"])", R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])")},
        {"REPLACE INTO stmt_rows.t (id, v) VALUES (1, 'A') RETURNING id, v",
         rows(R"(["id","v"])", R"([{"id":1,"v":"A"}])")},
        {"UPDATE stmt_rows.t SET n = n + 1", affected(2)},
        {"DELETE FROM stmt_rows.t WHERE id = 2 RETURNING id, v, n",
         rows(R"(["id","v","n"])", R"([{"id":2,"v":"b","n":1}])")},
        {"EXPLAIN SELECT 1",
         rows(R"(["id","select_type","table","type","possible_keys","key","key_len","ref","rows","Extra"])",
              R"([{"id":1,"select_type":"SIMPLE","table":null,"type":null,"possible_keys":null,)"
              R"("key":null,"key_len":null,"ref":null,"rows":null,"Extra":"No tables used"}])")},
        {"DESC stmt_rows.t",
         rows(R"(["Field","Type","Null","Key","Default","Extra"])",
              R"~([{"Field":"id","Type":"int(11)","Null":"NO","Key":"PRI","Default":null,"Extra":"auto_increment"},)~"
              R"~({"Field":"v","Type":"varchar(10)","Null":"YES","Key":"","Default":null,"Extra":""},)~"
              R"~({"Field":"n","Type":"int(11)","Null":"NO","Key":"","Default":"0","Extra":""}])~")},
        {"SHOW DATABASES LIKE 'stmt_rows'",
         rows(R"~(["Database (stmt_rows)"])~", R"~([{"Database (stmt_rows)":"stmt_rows"}])~")},
        {"(SELECT id, v FROM stmt_rows.t ORDER BY id)", rows(R"(["id","v"])", R"([{"id":1,"v":"A"}])")},
        // A procedure's first result set.
        {"CALL stmt_rows.p()", rows(R"(["a"])", R"([{"a":1}])")},
        {"VALUES (1, 'x')", rows(R"(["1","x"])", R"([{"1":1,"x":"x"}])")},
        {"WITH w AS (SELECT 2 AS n) SELECT n FROM w", rows(R"(["n"])", R"([{"n":2}])")},
        {"SELECT id FROM stmt_rows.t; -- bak", rows(R"(["id"])", R"([{"id":1}])")},
        {"SELECT id FROM stmt_rows.t; # bak\n/* son */", rows(R"(["id"])", R"([{"id":1}])")},
        {"UPDATE stmt_rows.t SET v = v WHERE 0", affected(0)},
        {"DELETE FROM stmt_rows.t WHERE id = 99 RETURNING id", rows("[]", "[]")},
    };
  }
};

template <typename Engine>
class StatementRows : public ServerTest<&Engine::server> {};

using Engines = ::testing::Types<PostgresEngine, MariaDbEngine>;
TYPED_TEST_SUITE(StatementRows, Engines);

TYPED_TEST(StatementRows, ShowWhatTheServerSaysTheStatementReturns) {
  for (const std::string& statement : TypeParam::setup()) this->query(statement);
  for (const Case& c : TypeParam::cases()) {
    SCOPED_TRACE(c.sql);
    const Answer answer = this->db.call("db_query", {{"sessionId", "s"}, {"sql", c.sql}});
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.json_text.value_or(answer.value.dump()), c.answer);
  }
}

using PostgresRows = ServerTest<postgres_server>;

// Rows PostgreSQL cannot take as a subquery are read from the server's text, into the same JSON as
// the server's own to_json gives the same values when selected: every value's exact text, big
// numbers, bytes, json, arrays, composite values, domains, timestamps in another zone, a name
// given twice.
TEST_F(PostgresRows, ReturnedRowsReadExactlyAsSelectedOnes) {
  query("DROP SCHEMA IF EXISTS stmt_exact CASCADE");
  query("CREATE SCHEMA stmt_exact");
  query("CREATE TYPE stmt_exact.pair AS (a int, b text)");
  query("CREATE DOMAIN stmt_exact.positive AS int CHECK (VALUE > 0)");
  query("CREATE DOMAIN stmt_exact.moment AS timestamptz");
  query("CREATE TABLE stmt_exact.t (i int, b bigint, amount numeric(10,2), wide numeric, "
        "huge numeric, f float8, nan float8, inf numeric, flag boolean, at timestamp, "
        "atz timestamptz, dom_at stmt_exact.moment, day date, bytes bytea, j json, jb jsonb, "
        "arr int[], pair stmt_exact.pair, pos stmt_exact.positive, txt text, nothing text, "
        "later interval, addr inet)");
  // The transaction keeps one connection, whose time zone is half an hour off the hour.
  query("BEGIN");
  query("SET LOCAL TimeZone = 'Asia/Kolkata'");
  const std::string values =
      "VALUES (7, 9223372036854775807, 1250.50, 12345678901234567.89, 1e400, 0.1, 'NaN', "
      "'Infinity', true, '2024-01-31 12:00:00.5', '2024-01-31 12:00:00+00', "
      "'2024-01-31 12:00:00+00', '2024-01-31', '\\xff00', '{\"a\" : [1, 2.50]}', '{\"n\": 1e400}', "
      "'{1,NULL}', ROW(1, 'x y'), 5, E'\"q\" \\\\ \\t\u00e9', NULL, '1 day', '10.0.0.1/8')";
  const auto answer = [&](const std::string& sql) {
    const Answer a = db.call("db_query", {{"sessionId", "s"}, {"sql", sql}});
    EXPECT_TRUE(a.ok) << sql << ": " << a.value;
    return a.json_text.value_or("");
  };
  const std::string returned = answer("INSERT INTO stmt_exact.t " + values + " RETURNING *");
  EXPECT_EQ(returned, answer("SELECT * FROM stmt_exact.t"));
  EXPECT_NE(returned.find(R"("atz":"2024-01-31T17:30:00+05:30","dom_at":"2024-01-31T17:30:00+05:30")"),
            std::string::npos)
      << returned;
  EXPECT_EQ(answer("UPDATE stmt_exact.t SET i = 8 RETURNING i AS a, txt AS a, nothing AS a"),
            answer("SELECT i AS a, txt AS a, nothing AS a FROM stmt_exact.t"));
  query("ROLLBACK");
}

using MariaDbRows = ServerTest<mysql_server>;

// ANALYZE runs its statement once, and a procedure's later results are all read, so the next
// statement on its connection (kept by the open transaction) is answered.
TEST_F(MariaDbRows, AnalyzeRunsOnceAndAProcedureLeavesNothingUnread) {
  query("DROP DATABASE IF EXISTS stmt_once");
  query("CREATE DATABASE stmt_once");
  query("CREATE TABLE stmt_once.t (id INT PRIMARY KEY, n INT NOT NULL)");
  query("INSERT INTO stmt_once.t VALUES (1, 0)");
  query("CREATE PROCEDURE stmt_once.p() BEGIN SELECT 1 AS a; SELECT 2 AS b; UPDATE stmt_once.t SET n = n + 10; END");
  const Json plan = query("ANALYZE UPDATE stmt_once.t SET n = n + 1 WHERE id = 1");
  EXPECT_EQ(plan["affected"], nullptr);
  EXPECT_EQ(plan["rows"].size(), 1u) << plan;
  EXPECT_EQ(plan["rows"][0]["table"], "t") << plan;
  query("BEGIN");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(query("CALL stmt_once.p()")["rows"].dump(), R"([{"a":1}])");
    EXPECT_EQ(query("SELECT n FROM stmt_once.t")["rows"].dump(),
              R"([{"n":)" + std::to_string(11 + 10 * i) + "}]");
  }
  query("ROLLBACK");
  query("DROP DATABASE stmt_once");
}

}  // namespace
}  // namespace orvane::testing
