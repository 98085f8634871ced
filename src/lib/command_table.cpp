#include "lib/command_table.h"

#include <array>

#include "lib/app_commands.h"
#include "lib/command_adapters.h"
#include "db/db_commands.h"
#include "redisdb/redis_commands.h"
#include "upload/upload_commands.h"

namespace orvane {

std::span<const Command> command_table() {
  static constexpr std::array kTable{
      Command{"app_show", SyncBody{app_show}},
      Command{"app_quit", SyncBody{app_quit}},
      Command{"app_platform", SyncBody{app_platform}},
      Command{"app_hostname", SyncBody{app_hostname}},
      Command{"android_storage_request", SyncBody{android_storage_request}},
      Command{"android_storage_granted", SyncBody{android_storage_granted}},
      Command{"upload_cancel", feature_async<&ManagedStates::upload, upload_cancel>},
      Command{"upload_send", feature_async<&ManagedStates::upload, upload_send>},
      Command{"upload_chunk", feature_async<&ManagedStates::upload, upload_chunk>},
      Command{"upload_open", feature_async<&ManagedStates::upload, upload_open>},
      Command{"db_run_script", feature_async<&ManagedStates::db, db_run_script>},
      Command{"db_drop_schema", feature_async<&ManagedStates::db, db_drop_schema>},
      Command{"db_drop_table", feature_async<&ManagedStates::db, db_drop_table>},
      Command{"db_create_table", feature_async<&ManagedStates::db, db_create_table>},
      Command{"db_create_schema", feature_async<&ManagedStates::db, db_create_schema>},
      Command{"db_create_database", feature_async<&ManagedStates::db, db_create_database>},
      Command{"db_schemas", feature_async<&ManagedStates::db, db_schemas>},
      Command{"db_close", feature_async<&ManagedStates::db, db_close>},
      Command{"db_delete", feature_async<&ManagedStates::db, db_delete>},
      Command{"db_update", feature_async<&ManagedStates::db, db_update>},
      Command{"db_insert", feature_async<&ManagedStates::db, db_insert>},
      Command{"db_table_rows", feature_async<&ManagedStates::db, db_table_rows>},
      Command{"db_query", feature_async<&ManagedStates::db, db_query>},
      Command{"db_columns", feature_async<&ManagedStates::db, db_columns>},
      Command{"db_tables", feature_async<&ManagedStates::db, db_tables>},
      Command{"db_connect", feature_async<&ManagedStates::db, db_connect>},
      Command{"redis_close", feature_async<&ManagedStates::redis, redis_close>},
      Command{"redis_command", feature_async<&ManagedStates::redis, redis_command>},
      Command{"redis_types", feature_async<&ManagedStates::redis, redis_types>},
      Command{"redis_expire", feature_async<&ManagedStates::redis, redis_expire>},
      Command{"redis_del", feature_async<&ManagedStates::redis, redis_del>},
      Command{"redis_set", feature_async<&ManagedStates::redis, redis_set>},
      Command{"redis_get", feature_async<&ManagedStates::redis, redis_get>},
      Command{"redis_keys", feature_async<&ManagedStates::redis, redis_keys>},
      Command{"redis_connect", feature_async<&ManagedStates::redis, redis_connect>},
      Command{"app_restart", SyncBody{app_restart}},
      Command{"sysdeps_install", AsyncBody{sysdeps_install}},
      Command{"sysdeps_check", SyncBody{sysdeps_check}},
  };
  return kTable;
}

}  // namespace orvane
