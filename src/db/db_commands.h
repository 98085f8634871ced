#pragma once
// The database client's commands as the dispatcher runs them (all asynchronous). The two that
// answer rows write their answer as JSON text while the rows arrive.
#include "core/command.h"
#include "db/db_state.h"

namespace orvane {

Task<Json> db_connect(Call call, FeatureContext<DbState> context);
Task<Json> db_close(Call call, FeatureContext<DbState> context);
// The sign-out: every session is taken before this returns and refuses new statements; the task
// returned stops the running ones and closes the sessions. One still opening closes once open.
Task<void> db_end_sessions(FeatureContext<DbState> context);
Task<JsonText> db_query(Call call, FeatureContext<DbState> context);
Task<Json> db_run_script(Call call, FeatureContext<DbState> context);
Task<Json> db_schemas(Call call, FeatureContext<DbState> context);
Task<Json> db_tables(Call call, FeatureContext<DbState> context);
Task<Json> db_columns(Call call, FeatureContext<DbState> context);
Task<JsonText> db_table_rows(Call call, FeatureContext<DbState> context);
Task<Json> db_insert(Call call, FeatureContext<DbState> context);
Task<Json> db_update(Call call, FeatureContext<DbState> context);
Task<Json> db_delete(Call call, FeatureContext<DbState> context);
Task<Json> db_create_database(Call call, FeatureContext<DbState> context);
Task<Json> db_create_schema(Call call, FeatureContext<DbState> context);
Task<Json> db_drop_schema(Call call, FeatureContext<DbState> context);
Task<Json> db_drop_table(Call call, FeatureContext<DbState> context);
Task<Json> db_create_table(Call call, FeatureContext<DbState> context);

namespace db {

// One column of a new table, as the page sends it.
struct ColumnDef {
  std::string name;
  std::string data_type;
  bool nullable = true;
  std::optional<std::string> default_value;
  bool is_pk = false;
};

// Reads a ColumnDef from an object or a five-element array; throws the reader's reason text.
ColumnDef read_column_def(const Json& value);

// The CREATE TABLE statement; throws "Kolon adı ve tipi gerekli" for a blank name or type.
std::string create_table_statement(bool mysql, const std::string& schema, const std::string& table,
                                   const std::vector<ColumnDef>& columns);

}  // namespace db
}  // namespace orvane
