// The database commands against a real MariaDB 10.11 on loopback. Each test works in its own
// database, since CTest runs them side by side on one server.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "db_harness.h"

namespace orvane::testing {
namespace {

class MariaDb : public ServerTest<mysql_server> {
 protected:
  // A fresh database for this test, and a session ("d") connected to it.
  std::string database(const std::string& name) {
    query("DROP DATABASE IF EXISTS " + name);
    query("CREATE DATABASE " + name);
    ServerSettings in = server;
    in.database = name;
    // db_connect answers null when the session "d" is connected; EXPECT lets the test go on and
    // report later failures too.
    EXPECT_EQ(db.ok("db_connect", in.connect_args("d")), nullptr);
    return name;
  }
};

// A refused login reports a fixed prefix followed by the server's own text, and leaves sessions
// that already exist untouched.
TEST_F(MariaDb, ConnectTextsAndEngineChoice) {
  Json wrong = server.connect_args("s");
  wrong["password"] = "not-it";
  const std::string refused = db.error("db_connect", wrong);
  // rfind with position 0 can only match at the start, so this is a prefix test; the server's
  // message is not compared in full.
  EXPECT_EQ(refused.rfind("Bağlantı hatası: kimlik doğrulama başarısız: kullanıcı adı ya da parola yanlış (Access denied for user 'orvane'", 0), 0u) << refused;
  EXPECT_EQ(query("SELECT 1 AS n")["rows"][0]["n"], 1);  // the old session still works

  // Other letter cases mean PostgreSQL, which this server does not speak.
  Json upper = server.connect_args("x");
  upper["dbType"] = "MySQL";
  // Only the connection-error prefix is checked; the rest is whatever the server answers.
  EXPECT_EQ(db.error("db_connect", upper).rfind("Bağlantı hatası: ", 0), 0u);
  // The failed connect registered nothing under "x", so a query on it gets the missing-session
  // text.
  EXPECT_EQ(db.error("db_query", {{"sessionId", "x"}, {"sql", "SELECT 1"}}), "Veritabanı oturumu bulunamadı");
}

// Each column type gets its own JSON form: exact integers stay numbers, decimals stay strings with
// the server's digits, binary types become "\\x" plus hex, and a zero datetime becomes null.
TEST_F(MariaDb, CellsConvertByColumnType) {
  const std::string d = database("cells");
  query("CREATE TABLE " + d + ".c (i INT UNSIGNED, big BIGINT UNSIGNED, b BOOLEAN, bit1 BIT(1), "
        "dec2 DECIMAL(10,2), tiny DECIMAL(10,7), tiny10 DECIMAL(12,10), f FLOAT, dbl DOUBLE, "
        "dt3 DATETIME(3), ts TIMESTAMP NULL, day DATE, t TIME(6), y YEAR, vb VARBINARY(4), "
        "e ENUM('a','b'), txt TEXT, neg BIGINT, zero DATETIME, js JSON, g GEOMETRY)");
  // An empty sql_mode drops the strict checks that would reject the zero datetime in the row
  // below.
  query("SET SESSION sql_mode = ''");
  // The script sets the mode again as its own first statement, since a session holds several
  // connections and the script need not run on the one the previous query used.
  db.ok("db_run_script", {{"sessionId", "s"}, {"sql",
        "SET SESSION sql_mode=''; INSERT INTO " + d + ".c VALUES (5, 18446744073709551615, TRUE, b'1', 12.5, "
        "0.0000001, 0.0000001, 0.1, 2.5, '2024-01-31 12:00:00.5', '2024-01-31 12:00:00', "
        "'2024-01-31', '12:00:00.25', 2024, x'FF', 'b', 'çay', -9223372036854775808, "
        "'0000-00-00 00:00:00', '{\"a\": [1, 2]}', ST_GeomFromText('POINT(1 2)'))"}});
  // Worked examples: BIGINT UNSIGNED 2^64-1 stays an exact number; BOOLEAN reads 1 while BIT(1)
  // reads true; FLOAT 0.1 widens to the double 0.10000000149011612; DECIMAL(12,10) holding
  // 0.0000001000 keeps its scale as "1.000E-7", where DECIMAL(10,7) gives "1E-7".
  EXPECT_EQ(query("SELECT * FROM " + d + ".c")["rows"][0].dump(), Json::parse(
            R"({"i":5,"big":18446744073709551615,"b":1,"bit1":true,"dec2":"12.50","tiny":"1E-7",)"
            R"("tiny10":"1.000E-7","f":0.10000000149011612,"dbl":2.5,"dt3":"2024-01-31 12:00:00.500",)"
            R"("ts":"2024-01-31 12:00:00","day":"2024-01-31","t":"12:00:00.250","y":2024,"vb":"\\xff",)"
            R"("e":"b","txt":"çay","neg":-9223372036854775808,"zero":null,"js":"{\"a\": [1, 2]}",)"
            R"("g":"\\x000000000101000000000000000000f03f0000000000000040"})").dump());
  // Both columns are listed, but the row object keeps one key "a", holding the later value 2.
  EXPECT_EQ(query("SELECT 1 AS a, 2 AS a").dump(),
            R"({"columns":["a","a"],"rows":[{"a":2}],"affected":null,"total":null})");
  query("INSERT INTO " + d + ".c (bit1) VALUES (b'0')");
  // Only bit1 was given, so i reads as JSON null and the BIT(1) zero as false.
  EXPECT_EQ(query("SELECT bit1, i FROM " + d + ".c WHERE i IS NULL")["rows"][0].dump(), R"({"bit1":false,"i":null})");
  // A bit literal is a binary string, not a BIT column.
  EXPECT_EQ(query("SELECT b'0' AS lit")["rows"][0]["lit"], "\\x00");
  // No row came back, so columns is empty too; affected stays null because the statement is one
  // that returns rows.
  EXPECT_EQ(query("SELECT 1 FROM DUAL WHERE 0").dump(), R"({"columns":[],"rows":[],"affected":null,"total":null})");
  // SHOW is treated as a statement that returns rows.
  EXPECT_FALSE(query("SHOW DATABASES")["rows"].empty());
}

// json_text is the answer exactly as written, so the escapes and the spelling of numbers are
// compared, not parsed values.
TEST_F(MariaDb, AnswersAreWrittenByteForByte) {
  Answer answer = db.call("db_query", {{"sessionId", "s"}, {"sql",
      "SELECT CONCAT('\"q\" \\\\ / ', CHAR(1, 31, 127, 8, 12 USING utf8mb4), '\\n\\r\\t', "
      "'çay😀') AS t, -5 AS a, 1.5e300 AS dbl, CAST(0.1 AS FLOAT) AS f, NULL AS z, "
      "18446744073709551615 AS u, CAST('2024-01-31 12:00:00.123456' AS DATETIME(6)) AS dt, "
      "CAST(12.5 AS DECIMAL(10,2)) AS d, x'00ff' AS bin, 7 AS a, '' AS e"}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json_text.value_or(""),
            R"({"columns":["t","a","dbl","f","z","u","dt","d","bin","a","e"],"rows":[{"t":)"
            R"("\"q\" \\ / \u0001\u001f)" "\x7f" R"(\b\f\n\r\tçay😀","a":7,"dbl":1.5e+300,)"
            R"("f":0.10000000149011612,"z":null,"u":18446744073709551615,)"
            R"("dt":"2024-01-31 12:00:00.123456","d":"12.50","bin":"\\x00ff","e":""}],)"
            R"("affected":null,"total":null})");
}

TEST_F(MariaDb, ScriptsStatementsAndTransactions) {
  const std::string d = database("scripts");
  query("CREATE TABLE " + d + ".t (a INT PRIMARY KEY) ENGINE=InnoDB");
  // db_query takes one statement; two joined by a semicolon are refused.
  EXPECT_NE(query_error("INSERT INTO " + d + ".t VALUES (1); INSERT INTO " + d + ".t VALUES (2)"), "");
  // db_run_script accepts the same pair, trailing semicolon included, and answers 2.
  EXPECT_EQ(db.ok("db_run_script", {{"sessionId", "s"}, {"sql", "INSERT INTO " + d + ".t VALUES (1); INSERT INTO " + d + ".t VALUES (2);"}}), 2);
  // Both rows match, 1 becoming 11 and 2 becoming 12.
  EXPECT_EQ(query("UPDATE " + d + ".t SET a = a + 10")["affected"], 2);
  // Multi-statement mode ends with the script.
  EXPECT_NE(query_error("DELETE FROM " + d + ".t; DELETE FROM " + d + ".t"), "");
  // Server errors reach the caller after the fixed prefix "error returned from database: "; the
  // server names the table with the test's database.
  EXPECT_EQ(query_error("SELECT * FROM " + d + ".missing"),
            "error returned from database: Table 'scripts.missing' doesn't exist");
  // Only the presence of an error is checked, not its wording.
  EXPECT_NE(query_error("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE " + d + ".t"), "");

  // BEGIN on "s" ties the open transaction to one connection of the session.
  query("BEGIN");
  query("INSERT INTO " + d + ".t VALUES (3)");
  // Three calls at once; each must land on the connection that holds the uncommitted row 3.
  std::vector<std::future<Answer>> runs;
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::async(std::launch::async, [&] {
      return db.call("db_query", {{"sessionId", "s"}, {"sql", "SELECT CONNECTION_ID() AS id, count(*) AS n FROM " + d + ".t"}});
    }));
  std::set<int64_t> connections;
  for (auto& run : runs) {
    const Answer answer = run.get();
    ASSERT_TRUE(answer.ok) << answer.value;
    // Rows 11, 12 and the uncommitted 3 make n = 3.
    EXPECT_EQ(answer.value["rows"][0]["n"], 3);
    connections.insert(answer.value["rows"][0]["id"].get<int64_t>());
  }
  EXPECT_EQ(connections.size(), 1u);
  // ROLLBACK drops row 3, so session "d", on its own connections, counts the two committed rows.
  query("ROLLBACK");
  EXPECT_EQ(query("SELECT count(*) AS n FROM " + d + ".t", "d")["rows"][0]["n"], 2);
}

TEST_F(MariaDb, BinaryKeysEditTheirOwnRow) {
  const std::string d = database("binkeys");
  query("CREATE TABLE " + d + ".b (id VARBINARY(4) PRIMARY KEY, v INT)");
  query("INSERT INTO " + d + ".b VALUES (x'FF', 1), (x'EFBFBD', 2)");
  // The page orders by the key byte by byte, so x'EFBFBD' comes before x'FF'; binary keys come
  // back as "\\x" plus lowercase hex.
  const Json rows = db.ok("db_table_rows", {{"sessionId", "d"}, {"schema", d}, {"table", "b"}, {"limit", 10}, {"offset", 0}})["rows"];
  EXPECT_EQ(rows.dump(), R"([{"id":"\\xefbfbd","v":2},{"id":"\\xff","v":1}])");
  auto edit = [&](const std::string& command, const std::string& table, Json args) {
    args["sessionId"] = "d";
    args["schema"] = d;
    args["table"] = table;
    return db.call(command, std::move(args));
  };
  // rows[1] is the x'FF' row; its key goes back in the same "\\xff" form and matches that row
  // only, moving v from 1 to 9.
  EXPECT_EQ(edit("db_update", "b", {{"pk", {{"id", rows[1]["id"]}}}, {"values", {{"v", "9"}}}}).value, 1);
  EXPECT_EQ(query("SELECT HEX(id) AS id, v FROM " + d + ".b ORDER BY id")["rows"].dump(),
            R"([{"id":"EFBFBD","v":2},{"id":"FF","v":9}])");
  // A key read as text with a replacement character names another row: refused.
  const Answer lossy = edit("db_update", "b", {{"pk", {{"id", "\xEF\xBF\xBD"}}}, {"values", {{"v", "5"}}}});
  // The three raw bytes, sent as plain text rather than in the "\\x" form, are refused with this
  // message.
  EXPECT_EQ(lossy.value, "Satırın anahtarı tam okunamadı (ikili veri); yenileyip yeniden deneyin");
  // The row whose key holds those bytes keeps v = 2.
  EXPECT_EQ(query("SELECT v FROM " + d + ".b WHERE id = x'EFBFBD'")["rows"][0]["v"], 2);

  // A BINARY(16) UUID table: written, read and deleted through its hex form.
  query("CREATE TABLE " + d + ".u (id BINARY(16) PRIMARY KEY, name TEXT)");
  // Thirty-two hex digits after "\\x" fill the sixteen bytes of BINARY(16).
  const std::string uuid = "\\x0123456789abcdef0123456789abcdef";
  // The "\\x" form is read as bytes only for the binary column; in the TEXT column it is stored as
  // typed.
  EXPECT_EQ(edit("db_insert", "u", {{"values", {{"id", uuid}, {"name", "\\x41 stays text"}}}}).value, 1);
  // Unqualified u works because session "d" was connected to this database.
  EXPECT_EQ(db.ok("db_query", {{"sessionId", "d"}, {"sql", "SELECT * FROM u"}})["rows"].dump(),
            Json::array({{{"id", uuid}, {"name", "\\x41 stays text"}}}).dump());
  EXPECT_EQ(edit("db_delete", "u", {{"pk", {{"id", uuid}}}}).value, 1);
}

TEST_F(MariaDb, BitColumnsAreShownEditedAndKeyedAsTheNumberTheyHold) {
  const std::string d = database("bits");
  auto edit = [&](const std::string& command, Json args) {
    args["sessionId"] = "d";
    args["schema"] = d;
    args["table"] = "b";
    return db.call(command, std::move(args));
  };
  // Width, the text typed on insert, what the row then shows, the text typed on update, what it
  // then shows, and what the server holds after the update.
  struct Case {
    int width;
    std::string inserted;
    // Json, because BIT(1) shows as a boolean and wider widths as numbers.
    Json shown;
    std::string updated;
    Json shown_after;
    // Compared with the dump of CAST(v AS UNSIGNED), so it holds plain decimal digits.
    std::string stored;
  };
  // Worked examples: b'1000000000000001' is 2^15 + 1 = 32769, and 18446744073709551615 is 2^64 -
  // 1, every bit of BIT(64) set.
  const std::vector<Case> cases = {
      {1, "true", true, "false", false, "0"},
      {1, "1", true, "0", false, "0"},
      {2, "2", 2, "3", 3, "3"},
      {8, "6", 6, "255", 255, "255"},
      {16, "301", 301, "b'1000000000000001'", 32769, "32769"},
      {64, "18446744073709551615", 18446744073709551615ull, "5", 5, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("BIT(" + std::to_string(c.width) + ") " + c.inserted);
    // Each case needs a table of its own width, so the table is rebuilt per case.
    query("DROP TABLE IF EXISTS " + d + ".b", "d");
    query("CREATE TABLE " + d + ".b (id BIT(" + std::to_string(c.width) + ") PRIMARY KEY, v BIT(" +
              std::to_string(c.width) + "))",
          "d");
    // The key column gets the same text, so the key is a BIT column too.
    const Answer inserted = edit("db_insert", {{"values", {{"id", c.inserted}, {"v", c.inserted}}}});
    ASSERT_EQ(inserted.value, 1) << inserted.value;
    const Json row = db.ok("db_table_rows", {{"sessionId", "d"}, {"schema", d}, {"table", "b"},
                                             {"limit", 10}, {"offset", 0}})["rows"][0];
    EXPECT_EQ(row, Json({{"id", c.shown}, {"v", c.shown}}));
    // The row is named by the key exactly as the page received it.
    const Answer updated = edit("db_update", {{"pk", {{"id", row["id"]}}}, {"values", {{"v", c.updated}}}});
    EXPECT_EQ(updated.value, 1) << updated.value;
    EXPECT_EQ(query("SELECT v FROM " + d + ".b", "d")["rows"][0]["v"], c.shown_after);
    EXPECT_EQ(query("SELECT CAST(v AS UNSIGNED) AS n FROM " + d + ".b", "d")["rows"][0]["n"].dump(), c.stored);
    EXPECT_EQ(edit("db_delete", {{"pk", {{"id", row["id"]}}}}).value, 1);
  }
  // Text that names no number is refused with the column's name, before the server sees it.
  query("DROP TABLE IF EXISTS " + d + ".b", "d");
  // Here only v is a BIT column; id is a plain INT.
  query("CREATE TABLE " + d + ".b (id INT PRIMARY KEY, v BIT(8))", "d");
  EXPECT_EQ(edit("db_insert", {{"values", {{"id", 1}, {"v", "on"}}}}).value,
            "\"v\" bir BIT sütunu: bir sayı, b'0101' ya da true/false gir (\"on\" değil)");
  // Nothing was inserted.
  EXPECT_EQ(query("SELECT count(*) AS n FROM " + d + ".b", "d")["rows"][0]["n"], 0);
}

TEST_F(MariaDb, AFailedScriptLeavesNoTransactionOrLockBehind) {
  const std::string d = database("failscript");
  query("CREATE TABLE " + d + ".t (a INT PRIMARY KEY) ENGINE=InnoDB");
  auto count = [&] { return query("SELECT count(*) AS n FROM " + d + ".t", "d")["rows"][0]["n"]; };

  // The script opens a transaction, inserts 1, then fails on an unknown column.
  EXPECT_NE(db.error("db_run_script", {{"sessionId", "s"}, {"sql", "BEGIN; INSERT INTO " + d + ".t VALUES (1); SELECT nope;"}}), "");
  EXPECT_EQ(db.ok("db_insert", {{"sessionId", "s"}, {"schema", d}, {"table", "t"}, {"values", {{"a", 2}}}}), 1);
  EXPECT_EQ(count(), 1);  // the edit is committed, not held in the script's transaction

  // LOCK TABLES followed by a failing statement; the lock must not outlive the script.
  EXPECT_NE(db.error("db_run_script", {{"sessionId", "s"}, {"sql", "LOCK TABLES " + d + ".t WRITE; SELECT nope;"}}), "");
  // Another session reads the table instead of waiting for the lock.
  EXPECT_EQ(query("SET STATEMENT lock_wait_timeout=5 FOR SELECT count(*) AS n FROM " + d + ".t", "d")["rows"][0]["n"], 1);

  // A transaction the user opened before the script stays open, with the script's work in it.
  query("BEGIN");
  // Row 3 is inserted inside the user's transaction.
  query("INSERT INTO " + d + ".t VALUES (3)");
  // The script adds 4 and then fails.
  EXPECT_NE(db.error("db_run_script", {{"sessionId", "s"}, {"sql", "INSERT INTO " + d + ".t VALUES (4); SELECT nope;"}}), "");
  query("COMMIT");
  // Row 2 from the edit plus rows 3 and 4 committed together make 3; row 1 from the first script
  // is gone.
  EXPECT_EQ(count(), 3);
}

// Pages order by the primary key when there is one, else by every column in turn.
TEST_F(MariaDb, PagesHaveAStableOrder) {
  const std::string d = database("pages");
  // Columns are declared b, a but the key is (a, b), so the key decides the order, not the column
  // position.
  query("CREATE TABLE " + d + ".keyed (b INT, a INT, PRIMARY KEY (a, b))");
  query("CREATE TABLE " + d + ".keyless (v INT, w INT)");
  query("INSERT INTO " + d + ".keyed VALUES (1, 3), (2, 1), (1, 1)");
  query("INSERT INTO " + d + ".keyless VALUES (3, 1), (1, 2), (2, 0), (1, 1)");
  auto page = [&](const char* table) {
    return db.ok("db_table_rows", {{"sessionId", "d"}, {"schema", d}, {"table", table}, {"limit", 10}, {"offset", 0}})["rows"].dump();
  };
  EXPECT_EQ(page("keyed"), R"([{"b":1,"a":1},{"b":2,"a":1},{"b":1,"a":3}])");  // key order
  // Without a key the rows are sorted by v then w: (1,1), (1,2), (2,0), (3,1).
  EXPECT_EQ(page("keyless"), R"([{"v":1,"w":1},{"v":1,"w":2},{"v":2,"w":0},{"v":3,"w":1}])");
}

TEST_F(MariaDb, ThreeStatementsAtOnceAndAKilledConnectionIsReplaced) {
  // "killer" holds a lock the four statements wait for, so the session's three connections are
  // all busy at once however slowly the statements are started; the fourth waits for one of them.
  ASSERT_EQ(db.ok("db_connect", server.connect_args("killer")), nullptr);
  // The user lock held by "killer" stays held until that connection releases it.
  query("SELECT GET_LOCK('gate4343', 30) AS g", "killer");
  std::vector<std::future<Answer>> runs;
  // Each statement takes and frees the lock in turn, so once it is freed they finish one after
  // another.
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&] {
      return db.call("db_query", {{"sessionId", "s"},
                                  {"sql", "SELECT CONNECTION_ID() AS id, GET_LOCK('gate4343', 30) AS g, "
                                          "RELEASE_LOCK('gate4343') AS r"}});
    }));
  // Wait (bounded) until three statements wait on the lock at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Json waiting = 0;
  while (waiting != 3 && std::chrono::steady_clock::now() < deadline) {
    // The state filter counts only blocked statements; the ", " after "AS g" in the pattern keeps
    // killer's own GET_LOCK, which ends at "AS g", out of the count.
    waiting = query("SELECT COUNT(*) AS n FROM information_schema.processlist "
                         "WHERE info LIKE '%GET_LOCK(''gate4343'', 30) AS g, %' AND state = 'User lock'", "killer")["rows"][0]["n"];
    std::this_thread::yield();
  }
  // Releasing before the check lets the waiting statements end even when the count fell short.
  query("SELECT RELEASE_LOCK('gate4343') AS r", "killer");
  EXPECT_EQ(waiting, 3);
  std::set<int64_t> connections;
  for (auto& run : runs) {
    const Answer answer = run.get();
    ASSERT_TRUE(answer.ok) << answer.value;
    connections.insert(answer.value["rows"][0]["id"].get<int64_t>());
  }
  // Four statements, three connection ids: the fourth reused one of the three.
  EXPECT_EQ(connections.size(), 3u);
  // Every connection of the pool is killed while idle.
  for (int64_t id : connections) query("KILL " + std::to_string(id), "killer");
  const int64_t fresh = query("SELECT CONNECTION_ID() AS id")["rows"][0]["id"].get<int64_t>();
  // The next query runs on a new connection, not one of the killed ids.
  EXPECT_EQ(connections.count(fresh), 0u);
}

TEST_F(MariaDb, CatalogRowsAndDefinitions) {
  const std::string d = database("shop");
  auto call = [&](const std::string& command, Json args) {
    args["sessionId"] = "d";
    return db.call(command, std::move(args));
  };
  // Backticks in table and column names exercise identifier quoting; two columns give no default.
  const Json columns = Json::parse(R"~([
    {"name":"id","dataType":"int","nullable":false,"isPk":true},
    {"name":"re`gion","dataType":"varchar(10)","nullable":false,"isPk":true},
    {"name":"name","dataType":"text","nullable":true,"default":null,"isPk":false},
    {"name":"n","dataType":"int","nullable":true,"default":"0","isPk":false}])~");
  EXPECT_EQ(call("db_create_table", {{"schema", d}, {"table", "ite`ms"}, {"columns", columns}}).value, nullptr);
  query("CREATE TABLE " + d + ".keyless (v INT)");
  query("INSERT INTO " + d + ".keyless VALUES (1),(2),(3),(4),(5)");

  const Json schemas = db.ok("db_schemas", {{"sessionId", "d"}});
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), Json(d)), schemas.end());
  // The system database mysql is left out of the list.
  EXPECT_EQ(std::find(schemas.begin(), schemas.end(), Json("mysql")), schemas.end());
  // Only the session's own database is listed.
  EXPECT_EQ(db.ok("db_tables", {{"sessionId", "d"}}).dump(),
            R"([{"schema":"shop","name":"ite`ms"},{"schema":"shop","name":"keyless"}])");
  // The type is reported without its length, and the nullable text column without a default reads
  // as the text "NULL", while the key columns give JSON null.
  EXPECT_EQ(db.ok("db_columns", {{"sessionId", "d"}, {"schema", d}, {"table", "ite`ms"}}).dump(),
            R"([{"name":"id","data_type":"int","nullable":false,"default":null,"is_pk":true},)"
            R"({"name":"re`gion","data_type":"varchar","nullable":false,"default":null,"is_pk":true},)"
            R"({"name":"name","data_type":"text","nullable":true,"default":"NULL","is_pk":false},)"
            R"({"name":"n","data_type":"int","nullable":true,"default":"0","is_pk":false}])");

  auto edit = [&](const std::string& command, Json args) {
    args["schema"] = d;
    args["table"] = "ite`ms";
    return call(command, std::move(args)).value;
  };
  EXPECT_EQ(edit("db_insert", {{"values", {{"id", 1}, {"re`gion", "eu"}, {"name", "O'Brien a\\b"}}}}), 1);
  // A JSON object sent for a text column is stored as its compact text, true in an int column as
  // 1; row 1 got the default 0.
  EXPECT_EQ(edit("db_insert", {{"values", {{"id", 2}, {"re`gion", "eu"}, {"name", Json::parse(R"({"k":true})")}, {"n", true}}}}), 1);
  const Json page = db.ok("db_table_rows", {{"sessionId", "d"}, {"schema", d}, {"table", "ite`ms"}, {"limit", 10}, {"offset", 0}});
  EXPECT_EQ(page["rows"].dump(),
            R"([{"id":1,"re`gion":"eu","name":"O'Brien a\\b","n":0},{"id":2,"re`gion":"eu","name":"{\"k\":true}","n":1}])");
  EXPECT_EQ(page["total"], 2);
  // The same values again still count the matched row.
  EXPECT_EQ(edit("db_update", {{"pk", {{"id", 1}, {"re`gion", "eu"}}}, {"values", {{"name", "O'Brien a\\b"}}}}), 1);
  // No row has id 7, so the answer is 0.
  EXPECT_EQ(edit("db_update", {{"pk", {{"id", 7}, {"re`gion", "eu"}}}, {"values", {{"name", "x"}}}}), 0);
  EXPECT_EQ(edit("db_delete", {{"pk", {{"id", 1}, {"re`gion", "eu"}}}}), 1);
  // The row is already gone.
  EXPECT_EQ(edit("db_delete", {{"pk", {{"id", 1}, {"re`gion", "eu"}}}}), 0);

  const Json second = db.ok("db_table_rows", {{"sessionId", "d"}, {"schema", d}, {"table", "keyless"}, {"limit", 2}, {"offset", 2}});
  // Limit 2 at offset 2 returns the third and fourth of five rows; total still counts all five.
  EXPECT_EQ(second["rows"].dump(), R"([{"v":3},{"v":4}])");
  EXPECT_EQ(second["total"], 5);

  // DROP SCHEMA never cascades here; CREATE SCHEMA makes a database.
  query("DROP DATABASE IF EXISTS shop_extra");
  // On MariaDB a schema is a database, so the next create of the same name fails.
  EXPECT_EQ(call("db_create_schema", {{"name", "shop_extra"}}).value, nullptr);
  EXPECT_EQ(call("db_create_database", {{"name", "shop_extra"}}).value,
            "error returned from database: Can't create database 'shop_extra'; database exists");
  EXPECT_EQ(call("db_drop_table", {{"schema", d}, {"table", "ite`ms"}}).value, nullptr);
  EXPECT_EQ(call("db_drop_schema", {{"name", "shop_extra"}, {"cascade", true}}).value, nullptr);
  // The second drop reaches the server and returns its error.
  EXPECT_EQ(call("db_drop_schema", {{"name", "shop_extra"}, {"cascade", true}}).value,
            "error returned from database: Can't drop database 'shop_extra'; database doesn't exist");
}

}  // namespace
}  // namespace orvane::testing
