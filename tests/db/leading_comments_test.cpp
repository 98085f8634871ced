// A statement pasted with comments before it (a .sql file's heading) is run by the class of its
// first word, on each engine by that engine's comment rules, through the real command table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_harness.h"

namespace orvane::testing {
namespace {

struct PostgresEngine {
  static ServerSettings server() { return postgres_server(); }
  static constexpr const char* kDropSchema = "DROP SCHEMA IF EXISTS lead_comments CASCADE";
  // Block comments nest on PostgreSQL.
  static constexpr const char* kOwnComment = "/* outer /* inner */ still the comment */ ";
};

struct MariaDbEngine {
  static ServerSettings server() { return mysql_server(); }
  static constexpr const char* kDropSchema = "DROP SCHEMA IF EXISTS lead_comments";
  static constexpr const char* kOwnComment = "# MariaDB's own line comment\n--\ttab after the dashes\n";
};

template <typename Engine>
class LeadingComments : public ServerTest<&Engine::server> {};

using Engines = ::testing::Types<PostgresEngine, MariaDbEngine>;
TYPED_TEST_SUITE(LeadingComments, Engines);

TYPED_TEST(LeadingComments, DoNotChangeWhetherAStatementShowsRows) {
  this->query(TypeParam::kDropSchema);
  this->query("CREATE SCHEMA lead_comments");
  this->query("CREATE TABLE lead_comments.t (a int)");
  this->query("INSERT INTO lead_comments.t VALUES (1), (2)");

  const std::vector<std::string> comments = {
      "-- İstanbul'daki aktif müşteriler\n",
      "/* İstanbul'daki aktif müşteriler */ ",
      "/* a heading\n   of two lines */\n\n-- and a line\n",
      TypeParam::kOwnComment,
  };
  for (const std::string& comment : comments) {
    SCOPED_TRACE(comment);
    EXPECT_EQ(this->query(comment + "SELECT 1 AS n").dump(),
              R"({"columns":["n"],"rows":[{"n":1}],"affected":null,"total":null})");
    EXPECT_EQ(this->query(comment + "WITH w AS (SELECT 2 AS n) SELECT n FROM w").dump(),
              R"({"columns":["n"],"rows":[{"n":2}],"affected":null,"total":null})");
    EXPECT_EQ(this->query(comment + "UPDATE lead_comments.t SET a = a + 1").dump(),
              R"({"columns":[],"rows":[],"affected":2,"total":null})");
  }
  this->query(TypeParam::kDropSchema);
}

}  // namespace
}  // namespace orvane::testing
