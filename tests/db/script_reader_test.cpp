// Reading SQL files statement by statement as psql and the mariadb client do, as tables of cases.
// Each piece is written as "line:text", a COPY's data after " <data>", a client command as
// "line!name".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/script_reader.h"

namespace orvane::db {
namespace {

std::vector<std::string> pieces(std::string_view script, ScriptDialect dialect, bool escapes = false) {
  ScriptReader reader(script, dialect, escapes);
  std::vector<std::string> out;
  while (auto piece = reader.next()) {
    if (piece->kind == ScriptPiece::Kind::client_command) {
      out.push_back(std::to_string(piece->line) + "!" + std::string(piece->name) +
                    (piece->inside_statement ? " (inside)" : ""));
      continue;
    }
    std::string text = std::to_string(piece->line) + ":" + std::string(piece->text);
    if (piece->copy_data) text += " <" + std::string(*piece->copy_data) + ">";
    out.push_back(text);
  }
  return out;
}

using Pieces = std::vector<std::string>;

struct Case {
  std::string script;
  Pieces expected;
};

TEST(ScriptReader, PostgresStatementsEndAtSemicolonsOutsideQuotesCommentsAndBodies) {
  const Case cases[] = {
      {"SELECT 1;SELECT 2;", {"1:SELECT 1", "1:SELECT 2"}},
      {"SELECT 'a;b', \"c;\"\"d\" ;\nSELECT 'it''s;'", {"1:SELECT 'a;b', \"c;\"\"d\"", "2:SELECT 'it''s;'"}},
      // E'' strings escape with a backslash; plain ones do not (standard_conforming_strings on).
      {"SELECT E'a\\';b';SELECT 'c\\';SELECT 3", {"1:SELECT E'a\\';b'", "1:SELECT 'c\\'", "1:SELECT 3"}},
      {"SELECT e'\\\\';x", {"1:SELECT e'\\\\'", "1:x"}},
      // Dollar quotes, with and without a tag; $1 and a $ inside a name are no quotes.
      {"CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql;\nDO $body$ BEGIN PERFORM 'x$$;'; END $body$;",
       {"1:CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql",
        "2:DO $body$ BEGIN PERFORM 'x$$;'; END $body$"}},
      {"PREPARE p AS SELECT $1;SELECT a$b$c FROM t;", {"1:PREPARE p AS SELECT $1", "1:SELECT a$b$c FROM t"}},
      // Comments: -- to the end of the line, /* */ nesting; neither is part of a statement's start.
      {"-- one;\n/* two; /* three; */ still; */\n  SELECT 1 /* ; */ -- ;\n;", {"3:SELECT 1"}},
      // Semicolons inside parentheses and inside a BEGIN ATOMIC body do not end the statement.
      {"CREATE RULE r AS ON INSERT TO t DO ALSO (NOTIFY a; NOTIFY b);\nSELECT 2;",
       {"1:CREATE RULE r AS ON INSERT TO t DO ALSO (NOTIFY a; NOTIFY b)", "2:SELECT 2"}},
      {"CREATE OR REPLACE FUNCTION g(a int) RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n SELECT CASE WHEN a > 0 THEN 1 END;\n SELECT a;\nEND;\nBEGIN;",
       {"1:CREATE OR REPLACE FUNCTION g(a int) RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n SELECT CASE WHEN a > 0 THEN 1 END;\n SELECT a;\nEND",
        "6:BEGIN"}},
      // What follows the last semicolon runs too; empty statements and bare comments do not.
      {";; \n-- end\n", {}},
      {"SELECT 1;\n\nSELECT 2 -- no semicolon", {"1:SELECT 1", "3:SELECT 2"}},
      // CRLF line ends and a byte order mark.
      {"\xEF\xBB\xBFSELECT 1;\r\n\r\nSELECT\r\n 2;\r\n", {"1:SELECT 1", "3:SELECT\r\n 2"}},
      // An unterminated string runs to the end; the server reports it.
      {"SELECT 1;\nSELECT 'open;\nmore", {"1:SELECT 1", "2:SELECT 'open;\nmore"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(c.script, ScriptDialect::postgres), c.expected) << c.script;
}

TEST(ScriptReader, PostgresBackslashEscapesFollowTheSetting) {
  const std::string script = "SELECT 'a\\';b';";
  EXPECT_EQ(pieces(script, ScriptDialect::postgres, false), (Pieces{"1:SELECT 'a\\'", "1:b';"}));
  EXPECT_EQ(pieces(script, ScriptDialect::postgres, true), (Pieces{"1:SELECT 'a\\';b'"}));
}

TEST(ScriptReader, PostgresCopyFromStdinTakesTheDataLinesThatFollow) {
  const Case cases[] = {
      {"COPY t (a, b) FROM stdin;\n1\tx\\ty\n\\N\t\\\\\n\\.\nSELECT 1;",
       {"1:COPY t (a, b) FROM stdin <1\tx\\ty\n\\N\t\\\\\n>", "5:SELECT 1"}},
      // CRLF data and terminator; a data line that only starts with \. is data.
      {"COPY t FROM STDIN;\r\n1\r\n\\.x\r\n\\.\r\nSELECT 2;", {"1:COPY t FROM STDIN <1\r\n\\.x\r\n>", "5:SELECT 2"}},
      // Without "\." the data runs to the end of the file, a last line without a line feed included.
      {"copy t from stdin with (format csv);\n1,\"a\"\n2,b", {"1:copy t from stdin with (format csv) <1,\"a\"\n2,b>"}},
      {"COPY t FROM STDIN;", {"1:COPY t FROM STDIN <>"}},
      // The rest of the COPY line runs after the data, as in psql.
      {"COPY t FROM stdin; SELECT 'after';\n1\n\\.\nSELECT 3;",
       {"1:COPY t FROM stdin <1\n>", "1:SELECT 'after'", "4:SELECT 3"}},
      // Only COPY … FROM STDIN reads data: TO STDOUT, a file, or stdin in a subquery do not.
      {"COPY t TO STDOUT;\nCOPY t FROM '/x';\nCOPY (SELECT * FROM stdin) TO STDOUT;\nSELECT 1 FROM stdin;",
       {"1:COPY t TO STDOUT", "2:COPY t FROM '/x'", "3:COPY (SELECT * FROM stdin) TO STDOUT", "4:SELECT 1 FROM stdin"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(c.script, ScriptDialect::postgres), c.expected) << c.script;

  // A long data line is taken whole, without copies along the way.
  const std::string line(3 << 20, 'x');
  const std::string script = "COPY t FROM stdin;\n" + line + "\n\\.\n";
  ScriptReader reader(script, ScriptDialect::postgres, false);
  const auto piece = reader.next();
  ASSERT_TRUE(piece && piece->copy_data);
  EXPECT_EQ(piece->copy_data->size(), line.size() + 1);
  EXPECT_EQ(piece->copy_data->data(), script.data() + 19);
  EXPECT_FALSE(reader.next());
}

TEST(ScriptReader, PostgresClientCommandsAreNamed) {
  const Case cases[] = {
      {"\\restrict abc\nSELECT 1;\n\\unrestrict abc\n", {"1!\\restrict", "2:SELECT 1", "3!\\unrestrict"}},
      {"SELECT 1;\n\\connect other\n", {"1:SELECT 1", "2!\\connect"}},
      {"\\set ON_ERROR_STOP on\n", {"1!\\set"}},
      {"  \\i other.sql\n", {"1!\\i"}},
      {"SELECT 1\n\\g\n", {"2!\\g (inside)"}},
      // Backslashes inside quotes, comments and bodies are no commands.
      {"SELECT E'\\n', '\\x' /* \\c */, $$ \\q $$; -- \\!\n", {"1:SELECT E'\\n', '\\x' /* \\c */, $$ \\q $$"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(c.script, ScriptDialect::postgres), c.expected) << c.script;
}

TEST(ScriptReader, MysqlDelimitersQuotesAndComments) {
  const Case cases[] = {
      // Backslash escapes and doubled quotes in both kinds of string; backticks only double.
      {"INSERT INTO t VALUES ('it\\'s;', \"a\\\";\", 'x''y;');SELECT `a;``b`;",
       {"1:INSERT INTO t VALUES ('it\\'s;', \"a\\\";\", 'x''y;')", "1:SELECT `a;``b`"}},
      // # and "-- " comments; "--" without a space is two minus signs.
      {"# a;\n-- b;\nSELECT 1--1;\nSELECT 2 -- c;\n;", {"3:SELECT 1--1", "4:SELECT 2"}},
      // Executable comments are SQL and run; a plain comment does not.
      {"/*!40101 SET @a=1 */;\n/* plain; */\n/*M!100100 SET @b=2 */;",
       {"1:/*!40101 SET @a=1 */", "3:/*M!100100 SET @b=2 */"}},
      // DELIMITER in any letter case, to any text, at the start of a line of an empty statement.
      {"DELIMITER ;;\nCREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET @x = ';'; END ;;\n"
       "delimiter $$\nSELECT 1$$ SELECT 2 $$\n  DeLiMiTeR //\nSELECT 3//\nDELIMITER ;\nSELECT 4;",
       {"2:CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET @x = ';'; END", "4:SELECT 1",
        "4:SELECT 2", "6:SELECT 3", "8:SELECT 4"}},
      // Not at the start of a line it is no command (the mariadb client sends it to the server).
      {"SELECT 1; delimiter //\nSELECT 2//", {"1:SELECT 1", "1:delimiter //\nSELECT 2//"}},
      // A delimiter inside a string or comment does not end the statement.
      {"DELIMITER //\nSELECT '//', /* // */ 1//\nDELIMITER ;", {"2:SELECT '//', /* // */ 1"}},
      // The trigger of a dump: the executable comment spans lines and holds the old delimiter.
      {"DELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.a = 'x;'; END \n*/;;\nDELIMITER ;\n",
       {"2:/*!50003 CREATE*/ /*!50003 TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.a = 'x;'; END \n*/"}},
      // The dump's first line: a comment to the server, with a client marker inside.
      {"/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump\n/*!40101 SET NAMES utf8mb4 */;",
       {"1:/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump\n/*!40101 SET NAMES utf8mb4 */"}},
      {"\xEF\xBB\xBFSELECT 1;\r\nDELIMITER ;;\r\nSELECT 2;;\r\n", {"1:SELECT 1", "3:SELECT 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(c.script, ScriptDialect::mysql, true), c.expected) << c.script;
  // With NO_BACKSLASH_ESCAPES a backslash is a plain character.
  EXPECT_EQ(pieces("SELECT 'a\\';b';", ScriptDialect::mysql, false), (Pieces{"1:SELECT 'a\\'", "1:b';"}));
}

TEST(ScriptReader, MysqlClientCommandsAreNamedAndBadDelimitersRefused) {
  const Case cases[] = {
      {"SELECT 1;\nsource /tmp/x.sql\n", {"1:SELECT 1", "2!source"}},
      {"SYSTEM rm -rf x\n", {"1!SYSTEM"}},
      {"SELECT 1\\G\n", {"1!\\G (inside)"}},
      {"\\! ls\n", {"1!\\!"}},
      // USE and HELP are statements the server runs.
      {"use other;\nhelp 'x';", {"1:use other", "2:help 'x'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(c.script, ScriptDialect::mysql, true), c.expected) << c.script;

  for (const std::string script : {"SELECT 1;\nDELIMITER\n", "SELECT 1;\nDELIMITER \\\\\n"}) {
    ScriptReader reader(script, ScriptDialect::mysql, true);
    EXPECT_TRUE(reader.next());
    try {
      reader.next();
      ADD_FAILURE() << script;
    } catch (const ScriptSyntaxError& e) {
      EXPECT_EQ(e.line, 2u);
    }
  }
}

}  // namespace
}  // namespace orvane::db
