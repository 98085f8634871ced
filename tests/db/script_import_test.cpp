// SQL files imported through db_run_script against the real servers: dumps made by the servers'
// own tools load whole into empty databases, and a failing file says where it stopped and what the
// statements before it left behind.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "db_harness.h"
#include "support/shell_output.h"

namespace orvane::testing {
namespace {

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a command through the shell and answers what it wrote; a failing command fails the test.
std::string output_of(const std::string& command) {
  int status = -1;
  std::string out = shell_output(command, &status);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// The text without the lines that begin with one of `prefixes`.
std::string without_lines(const std::string& text, const std::vector<std::string>& prefixes) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    bool drop = false;
    for (const std::string& prefix : prefixes) drop = drop || line.rfind(prefix, 0) == 0;
    if (!drop) out += line;
    at = end;
  }
  return out;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class ScriptImport {
 protected:
  // Runs a file on session `session`: its answer (the count) or its error text.
  static Answer run(DbHarness& db, const std::string& sql, const std::string& session) {
    return db.call("db_run_script", {{"sessionId", session}, {"sql", sql}});
  }
};

class PostgresImport : public ServerTest<postgres_server>, protected ScriptImport {
 protected:
  // A new empty database, and a session of that name connected to it.
  void fresh_database(const std::string& name) {
    query("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    query("CREATE DATABASE " + name);
    ServerSettings in = server;
    in.database = name;
    ASSERT_EQ(db.ok("db_connect", in.connect_args(name)), nullptr);
  }
  std::string pg_dump(const std::string& database, const std::string& options) {
    return output_of("PGPASSWORD=" + shell_quoted(server.password) + " pg_dump -h " + server.host +
                     " -p " + std::to_string(server.port) + " -U " + shell_quoted(server.user) + " " +
                     options + " " + shell_quoted(database));
  }
  // A dump without psql's \restrict lines, whose key is new each time.
  static std::string comparable(const std::string& dump) {
    return without_lines(dump, {"\\restrict ", "\\unrestrict "});
  }
};

TEST_F(PostgresImport, APlainDumpLoadsWholeInCopyAndInsertForm) {
  query("DROP SCHEMA IF EXISTS imp_src CASCADE");
  ASSERT_EQ(db.ok("db_run_script", {{"sessionId", "s"}, {"sql", R"SQL(
CREATE SCHEMA imp_src;
CREATE TABLE imp_src.t (id serial PRIMARY KEY, name text, note text, n numeric);
CREATE TABLE imp_src.u (k text PRIMARY KEY, doc jsonb, raw bytea);
CREATE FUNCTION imp_src.fill() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN NEW.note := coalesce(NEW.note, 'auto;'); RETURN NEW; END $$;
CREATE TRIGGER fill BEFORE INSERT ON imp_src.t FOR EACH ROW EXECUTE FUNCTION imp_src.fill();
CREATE FUNCTION imp_src.twice(a int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT a + 1; SELECT a * 2; END;
INSERT INTO imp_src.t (name, note, n) VALUES (E'tab\there', NULL, 1.50), (E'line\nbreak \\ back', 'it''s', NULL),
  (repeat('long ', 60000), E'\\N is not null', -0.000001);
INSERT INTO imp_src.u VALUES ('a', '{"x": [1, "two;"]}', '\x00ff'), (E'\\.', NULL, NULL);
)SQL"}}),
            5);

  const std::string copy_form = pg_dump(query("SELECT current_database() AS d")["rows"][0]["d"], "-n imp_src");
  ASSERT_NE(copy_form.find("\\restrict "), std::string::npos);  // pg_dump 15.14 and later
  ASSERT_NE(copy_form.find("FROM stdin;"), std::string::npos);
  const std::string source = query("SELECT current_database() AS d")["rows"][0]["d"];
  const std::string inserts = pg_dump(source, "-n imp_src --inserts");
  // The same dump as a Windows editor saves it: CRLF line ends and a byte order mark.
  const std::string crlf = "\xEF\xBB\xBF" + with_crlf(copy_form);

  const std::pair<std::string, const std::string*> forms[] = {
      {"imp_copy", &copy_form}, {"imp_inserts", &inserts}, {"imp_crlf", &crlf}};
  for (const auto& [target, dump] : forms) {
    SCOPED_TRACE(target);
    fresh_database(target);
    const Answer answer = run(db, *dump, target);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, 5);  // the rows loaded; setval's SELECT reads a row and does not count
    std::string copied = comparable(pg_dump(target, target == "imp_inserts" ? "-n imp_src --inserts" : "-n imp_src"));
    // Function bodies keep the file's line ends, as they do with psql.
    if (target == "imp_crlf") std::erase(copied, '\r');
    EXPECT_EQ(copied, comparable(target == "imp_inserts" ? inserts : copy_form));

    // The trigger and the functions work in the copy.
    query("INSERT INTO imp_src.t (name) VALUES ('new')", target);
    EXPECT_EQ(query("SELECT note, imp_src.twice(4) AS w FROM imp_src.t WHERE name = 'new'", target)["rows"][0].dump(),
              R"({"note":"auto;","w":8})");
    // The dump's settings (an empty search_path among them) stay with the import: every
    // connection of the session still has the server's default.
    std::vector<std::future<Answer>> paths;
    for (int i = 0; i < 3; ++i)
      paths.push_back(std::async(std::launch::async, [&, target = target] {
        return db.call("db_query", {{"sessionId", target},
                                    {"sql", "SELECT current_setting('search_path') AS p, pg_sleep(0.1)"}});
      }));
    for (auto& path : paths) {
      const Answer got = path.get();
      ASSERT_TRUE(got.ok) << got.value;
      EXPECT_EQ(got.value["rows"][0]["p"], "\"$user\", public");
    }
  }
}

TEST_F(PostgresImport, AFailureNamesItsLineAndWhatTheStatementsBeforeItLeft) {
  query("DROP SCHEMA IF EXISTS imp_fail CASCADE");
  query("CREATE SCHEMA imp_fail");
  query("CREATE TABLE imp_fail.t (a int PRIMARY KEY)");
  auto count = [&] { return query("SELECT count(*) AS n FROM imp_fail.t")["rows"][0]["n"]; };

  // The file is one transaction: nothing of it stays.
  EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}, {"sql",
            "INSERT INTO imp_fail.t VALUES (1);\nINSERT INTO imp_fail.t VALUES (2);\n\n-- the third\nSELEC 3;\n"
            "INSERT INTO imp_fail.t VALUES (4);"}}),
            "5. satırdaki ifade çalışmadı: error returned from database: syntax error at or near \"SELEC\". "
            "Ondan önce 2 ifade çalıştı: hepsi geri alındı.");
  EXPECT_EQ(count(), 0);

  // What the file committed itself stays.
  EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}, {"sql",
            "INSERT INTO imp_fail.t VALUES (1);\nCOMMIT;\nINSERT INTO imp_fail.t VALUES (2);\nINSERT INTO imp_fail.t VALUES (1);"}}),
            "4. satırdaki ifade çalışmadı: error returned from database: duplicate key value violates unique "
            "constraint \"t_pkey\". Ondan önce 3 ifade çalıştı: 2 tanesi veritabanında kaldı, 1 tanesi geri alındı.");
  EXPECT_EQ(count(), 1);

  // Inside a transaction the user opened, the statements wait for it to end.
  query("BEGIN");
  EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}, {"sql",
            "INSERT INTO imp_fail.t VALUES (5);\nINSERT INTO imp_fail.t VALUES (5);"}}),
            "2. satırdaki ifade çalışmadı: error returned from database: duplicate key value violates unique "
            "constraint \"t_pkey\". Ondan önce 1 ifade çalıştı: hepsi önceden açılmış işlemin içinde, işlem "
            "bitene kadar kalıcı değil.");
  query("ROLLBACK");

  // A row of COPY data that the server refuses is named by its own line.
  EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}, {"sql",
            "CREATE TABLE imp_fail.c (a int);\nCOPY imp_fail.c FROM stdin;\n1\n2\nx\n\\.\n"}}),
            "5. satırdaki veri yüklenemedi (2. satırdaki COPY): error returned from database: invalid input "
            "syntax for type integer: \"x\". Ondan önce 1 ifade çalıştı: hepsi geri alındı.");

  // The first statement failing.
  EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}, {"sql", "\n  SELECT nope;"}}),
            "2. satırdaki ifade çalışmadı: error returned from database: column \"nope\" does not exist. "
            "Ondan önce hiçbir ifade çalışmadı.");

  // A deferred check that fails at the end undoes the whole file.
  query("CREATE TABLE imp_fail.d (a int UNIQUE DEFERRABLE INITIALLY DEFERRED)");
  EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}, {"sql",
            "INSERT INTO imp_fail.d VALUES (1);\nINSERT INTO imp_fail.d VALUES (1);"}})
                .rfind("Dosyanın sonunda işlem onaylanamadı (COMMIT): error returned from database: duplicate key "
                       "value violates unique constraint \"d_a_key\". Ondan önce 2 ifade çalıştı: hepsi geri alındı.", 0),
            0u);
  EXPECT_EQ(count(), 1);
}

TEST_F(PostgresImport, ClientCommandsRefuseTheFileBeforeAnythingRunsAndRowsReadDoNotCount) {
  query("DROP SCHEMA IF EXISTS imp_cmd CASCADE");
  query("CREATE SCHEMA imp_cmd");
  query("CREATE TABLE imp_cmd.t (a int)");
  for (const std::string command : {"\\connect postgres", "\\set x 1", "\\i /etc/passwd", "\\! touch /tmp/x"}) {
    const std::string name = command.substr(0, command.find(' '));
    EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}, {"sql",
              "\\restrict key\nINSERT INTO imp_cmd.t VALUES (1);\n" + command + "\nINSERT INTO imp_cmd.t VALUES (2);"}}),
              "3. satırda istemci komutu var: " + name +
              ". İçe aktarma bu komutu çalıştıramaz; dosyadan hiçbir ifade çalıştırılmadı.");
  }
  EXPECT_EQ(query("SELECT count(*) AS n FROM imp_cmd.t")["rows"][0]["n"], 0);
  EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}}), "command db_run_script missing required key sql");
  EXPECT_EQ(db.error("db_run_script", {{"sessionId", "s"}, {"sql", 5}}).rfind("invalid args `sql` for command `db_run_script`: ", 0), 0u);

  // Two rows inserted, two read, one updated: three changed.
  EXPECT_EQ(db.ok("db_run_script", {{"sessionId", "s"}, {"sql",
            "INSERT INTO imp_cmd.t VALUES (1), (2);\nSELECT * FROM imp_cmd.t;\nUPDATE imp_cmd.t SET a = 3 WHERE a = 2;"}}),
            3);
  // Run twice, the same file does the same again.
  EXPECT_EQ(db.ok("db_run_script", {{"sessionId", "s"}, {"sql",
            "COPY imp_cmd.t FROM stdin;\n7\n\\N\n\\.\nSELECT 1;"}}),
            2);
  EXPECT_EQ(db.ok("db_run_script", {{"sessionId", "s"}, {"sql",
            "COPY imp_cmd.t FROM stdin;\n7\n\\N\n\\.\nSELECT 1;"}}),
            2);
  EXPECT_EQ(query("SELECT count(*) AS n, count(a) AS v FROM imp_cmd.t")["rows"][0].dump(), R"({"n":6,"v":4})");

  // An old dump's strings, where a backslash escapes (standard_conforming_strings off).
  query("CREATE TABLE imp_cmd.s (v text)");
  EXPECT_EQ(db.ok("db_run_script", {{"sessionId", "s"}, {"sql",
            "SET standard_conforming_strings = off;\nINSERT INTO imp_cmd.s VALUES ('it\\'s; \\\\n');\n"
            "SET standard_conforming_strings = on;\nINSERT INTO imp_cmd.s VALUES ('\\');"}}),
            2);
  EXPECT_EQ(query("SELECT string_agg(v, '|' ORDER BY v) AS v FROM imp_cmd.s")["rows"][0]["v"], "\\|it's; \\n");
}

TEST_F(PostgresImport, TwoFilesAtOnceOnOneSessionEachRunWhole) {
  query("DROP SCHEMA IF EXISTS imp_two CASCADE");
  query("CREATE SCHEMA imp_two");
  auto file = [](const std::string& table, bool fails) {
    std::string sql = "CREATE TABLE imp_two." + table + " (a int);\nCOPY imp_two." + table + " FROM stdin;\n";
    for (int i = 0; i < 2000; ++i) sql += std::to_string(i) + "\n";
    return sql + "\\.\nSELECT pg_sleep(0.2);\n" + (fails ? "SELECT nope;\n" : "");
  };
  auto good = std::async(std::launch::async, [&] { return run(db, file("a", false), "s"); });
  auto bad = std::async(std::launch::async, [&] { return run(db, file("b", true), "s"); });
  const Answer loaded = good.get();
  ASSERT_TRUE(loaded.ok) << loaded.value;
  EXPECT_EQ(loaded.value, 2000);
  EXPECT_EQ(bad.get().value, "2005. satırdaki ifade çalışmadı: error returned from database: column \"nope\" does not exist. "
                             "Ondan önce 3 ifade çalıştı: hepsi geri alındı.");
  EXPECT_EQ(query("SELECT count(*) AS n, to_regclass('imp_two.b') IS NULL AS gone FROM imp_two.a")["rows"][0].dump(),
            R"({"n":2000,"gone":true})");
}

class MariaDbImport : public ServerTest<mysql_server>, protected ScriptImport {
 protected:
  void fresh_database(const std::string& name) {
    query("DROP DATABASE IF EXISTS " + name);
    query("CREATE DATABASE " + name);
    ServerSettings in = server;
    in.database = name;
    ASSERT_EQ(db.ok("db_connect", in.connect_args(name)), nullptr);
  }
  std::string mariadb_dump(const std::string& database) {
    return output_of("MYSQL_PWD=" + shell_quoted(server.password) + " mariadb-dump -h " + server.host +
                     " -P " + std::to_string(server.port) + " -u " + shell_quoted(server.user) +
                     " --routines --events --triggers " + shell_quoted(database));
  }
  // A dump without its comment lines, which name the database and the time.
  static std::string comparable(const std::string& dump) { return without_lines(dump, {"--"}); }
};

TEST_F(MariaDbImport, ADumpWithTriggersRoutinesAndEventsLoadsWhole) {
  fresh_database("imp_src");
  ASSERT_TRUE(run(db, R"SQL(
CREATE TABLE a_t (id INT PRIMARY KEY, name VARCHAR(50), note TEXT);
CREATE TABLE b_t (k VARCHAR(10) PRIMARY KEY, v BLOB);
INSERT INTO a_t VALUES (1, 'it''s', 'back\\slash'), (2, 'semi;colon', NULL), (3, 'tab\there', 'DELIMITER ;;');
INSERT INTO b_t VALUES ('x', 0x00FF), ('y', NULL);
DELIMITER //
CREATE TRIGGER fill BEFORE INSERT ON a_t FOR EACH ROW BEGIN SET NEW.note = COALESCE(NEW.note, 'auto;'); END//
CREATE PROCEDURE add_row(IN x INT) BEGIN SELECT x; INSERT INTO a_t (id, name) VALUES (x, 'p'); END//
CREATE FUNCTION plus(x INT) RETURNS INT DETERMINISTIC BEGIN RETURN x + 1; END//
CREATE EVENT tidy ON SCHEDULE EVERY 1 DAY DISABLE DO BEGIN DELETE FROM b_t WHERE v IS NULL; END//
DELIMITER ;
)SQL", "imp_src").ok);
  const std::string dump = mariadb_dump("imp_src");
  ASSERT_NE(dump.find("DELIMITER ;;"), std::string::npos);

  for (const auto& [target, file] : {std::pair<std::string, std::string>{"imp_dst", dump},
                                     {"imp_dst_crlf", "\xEF\xBB\xBF" + with_crlf(dump)}}) {
    SCOPED_TRACE(target);
    fresh_database(target);
    const Answer answer = run(db, file, target);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, 5);
    if (target == "imp_dst") EXPECT_EQ(comparable(mariadb_dump(target)), comparable(dump));
    // Everything after the trigger is there, and the routines work.
    EXPECT_EQ(query("SELECT count(*) AS n FROM b_t", target)["rows"][0]["n"], 2);
    EXPECT_EQ(run(db, "CALL add_row(9);", target).value, 1);
    EXPECT_EQ(query("SELECT note, plus(1) AS p FROM a_t WHERE id = 9", target)["rows"][0].dump(),
              R"({"note":"auto;","p":2})");
    EXPECT_EQ(query("SELECT count(*) AS n FROM information_schema.events WHERE event_schema = '" + target + "'",
                    target)["rows"][0]["n"], 1);
    // The dump's session settings went with the connection that ran it.
    EXPECT_EQ(query("SELECT @@time_zone AS z, @OLD_SQL_MODE IS NULL AS gone", target)["rows"][0].dump(),
              R"({"z":"SYSTEM","gone":1})");
  }
}

TEST_F(MariaDbImport, AFailureNamesItsLineAndWhatStayedAndClientCommandsAreRefused) {
  fresh_database("imp_fail");
  auto count = [&] { return query("SELECT count(*) AS n FROM t", "imp_fail")["rows"][0]["n"]; };
  // Table definitions and autocommitted rows stay; the message says so.
  EXPECT_EQ(run(db, "CREATE TABLE t (a INT PRIMARY KEY);\nINSERT INTO t VALUES (1);\nSELEC 3;\nINSERT INTO t VALUES (4);",
                "imp_fail").value,
            "3. satırdaki ifade çalışmadı: error returned from database: You have an error in your SQL syntax; "
            "check the manual that corresponds to your MariaDB server version for the right syntax to use near "
            "'SELEC 3' at line 1. Ondan önce 2 ifade çalıştı: hepsi veritabanında kaldı.");
  EXPECT_EQ(count(), 1);

  // A transaction the file began is rolled back with it.
  EXPECT_EQ(run(db, "INSERT INTO t VALUES (2);\nSTART TRANSACTION;\nINSERT INTO t VALUES (3);\nINSERT INTO t VALUES (3);",
                "imp_fail").value,
            "4. satırdaki ifade çalışmadı: error returned from database: Duplicate entry '3' for key 'PRIMARY'. "
            "Ondan önce 3 ifade çalıştı: 1 tanesi veritabanında kaldı, 2 tanesi geri alındı.");
  EXPECT_EQ(count(), 2);

  for (const std::string command : {"source /etc/passwd", "system touch /tmp/x", "\\! ls", "connect other"}) {
    const std::string name = command.substr(0, command[0] == '\\' ? 2 : command.find(' '));
    EXPECT_EQ(run(db, "INSERT INTO t VALUES (5);\n" + command + "\n", "imp_fail").value,
              "2. satırda istemci komutu var: " + name +
              ". İçe aktarma bu komutu çalıştıramaz; dosyadan hiçbir ifade çalıştırılmadı.");
  }
  EXPECT_EQ(run(db, "INSERT INTO t VALUES (5);\nDELIMITER\n", "imp_fail").value,
            "2. satır: DELIMITER komutunun ardında bir ayraç yok; dosyadan hiçbir ifade çalıştırılmadı.");
  EXPECT_EQ(count(), 2);

  // Two rows inserted, two read, one updated: three changed.
  EXPECT_EQ(run(db, "INSERT INTO t VALUES (10), (11);\nSELECT * FROM t WHERE a >= 10;\nUPDATE t SET a = 12 WHERE a = 11;",
                "imp_fail").value,
            3);

  // Where the sql_mode makes a backslash a plain character.
  EXPECT_EQ(run(db, "CREATE TABLE s (v TEXT);\nSET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
                    "INSERT INTO s VALUES ('a\\'), ('\\n;');", "imp_fail").value,
            2);
  EXPECT_EQ(query("SELECT GROUP_CONCAT(v ORDER BY v SEPARATOR '|') AS v FROM s", "imp_fail")["rows"][0]["v"], "\\n;|a\\");
}

}  // namespace
}  // namespace orvane::testing
