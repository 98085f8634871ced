/*
 * Lists every command the page can call by name, each row pairing a name with its body. Plain
 * bodies go in directly as SyncBody or AsyncBody. Feature bodies go through the adapters, which
 * bind a ManagedStates member so the body sees only its own feature's state; the clip rows that
 * name a second member also get the sync state. The table only names where the state lives. The
 * member is reached through the CommandContext each time a call runs, so building the table needs
 * no state to exist yet. The Dispatcher indexes the rows by name once, when run's setup step
 * builds it.
 */
#include "lib/command_table.h"

#include <array>

#include "archive/archive_commands.h"
#include "clipsync/clip_commands.h"
#include "db/db_commands.h"
#include "lib/app_commands.h"
#include "lib/command_adapters.h"
#include "lib/sign_out_commands.h"
#include "net/net_commands.h"
#include "redisdb/redis_commands.h"
#include "sftp/sftp_commands.h"
#include "ssh/ssh_commands.h"
#include "sync/sync_commands.h"
#include "upload/upload_commands.h"
#include "voice/voice_commands.h"

namespace orvane {

// Returns a view into storage that lives for the whole program. The Dispatcher keeps string_view
// keys and Command pointers into these rows, so they must never be a temporary. Every call gives
// back the same rows; nothing here allocates or runs a body.
std::span<const Command> command_table() {
  // The element type is deduced from the rows, so each one is written as a Command. Being static
  // constexpr, the array is a constant built before any call, which needs every body to be a
  // function pointer known at compile time, as the adapter instantiations are. Names must be
  // unique: the Dispatcher keeps the first row of a repeated name, and a later one is never
  // reached. Row order does not matter for lookup. Names are matched exactly as the page sends
  // them, so renaming a row renames the command. run's page-ended handler also dispatches
  // "app_end_sessions" by that name.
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
      Command{"voice_set_devices", feature_async<&ManagedStates::voice, voice_set_devices>},
      Command{"voice_devices", feature_async<&ManagedStates::voice, voice_devices>},
      Command{"voice_mute_player", feature_async<&ManagedStates::voice, voice_mute_player>},
      Command{"voice_set_volume", feature_sync<&ManagedStates::voice, voice_set_volume>},
      Command{"voice_set_deafened", feature_sync<&ManagedStates::voice, voice_set_deafened>},
      Command{"voice_set_muted", feature_sync<&ManagedStates::voice, voice_set_muted>},
      Command{"voice_disconnect", feature_async<&ManagedStates::voice, voice_disconnect>},
      Command{"voice_leave", feature_async<&ManagedStates::voice, voice_leave>},
      Command{"voice_join", feature_async<&ManagedStates::voice, voice_join>},
      Command{"voice_connect", feature_async<&ManagedStates::voice, voice_connect>},
      Command{"sync_register", feature_async<&ManagedStates::sync, sync_register>},
      Command{"sync_rekey", feature_async<&ManagedStates::sync, sync_rekey>},
      Command{"sync_resume", feature_async<&ManagedStates::sync, sync_resume>},
      Command{"sync_fingerprint", feature_sync<&ManagedStates::sync, sync_fingerprint>},
      Command{"sync_unlink", feature_sync<&ManagedStates::sync, sync_unlink>},
      Command{"sync_set_roots", feature_async<&ManagedStates::sync, sync_set_roots>},
      Command{"sync_set_mirrors", feature_async<&ManagedStates::sync, sync_set_mirrors>},
      Command{"sync_set_share_mirrors", feature_async<&ManagedStates::sync, sync_set_share_mirrors>},
      Command{"sync_start", feature_async<&ManagedStates::sync, sync_start>},
      Command{"sync_stop", feature_sync<&ManagedStates::sync, sync_stop>},
      Command{"sync_pause", feature_sync<&ManagedStates::sync, sync_pause>},
      Command{"sync_rescan", feature_sync<&ManagedStates::sync, sync_rescan>},
      Command{"sync_pull_now", feature_sync<&ManagedStates::sync, sync_pull_now>},
      Command{"sync_status", feature_sync<&ManagedStates::sync, sync_status>},
      Command{"sync_config", feature_sync<&ManagedStates::sync, sync_config>},
      Command{"sync_conflicts", feature_sync<&ManagedStates::sync, sync_conflicts>},
      Command{"sync_conflict_done", feature_sync<&ManagedStates::sync, sync_conflict_done>},
      Command{"sync_local_path", feature_sync<&ManagedStates::sync, sync_local_path>},
      Command{"sync_download", feature_async<&ManagedStates::sync, sync_download>},
      Command{"app_restart", SyncBody{app_restart}},
      Command{"app_end_sessions", AsyncBody{app_end_sessions}},
      Command{"sftp_close", feature_async<&ManagedStates::sftp, sftp_close>},
      Command{"sftp_rename", feature_async<&ManagedStates::sftp, sftp_rename>},
      Command{"sftp_remove", feature_async<&ManagedStates::sftp, sftp_remove>},
      Command{"sftp_mkdir", feature_async<&ManagedStates::sftp, sftp_mkdir>},
      Command{"sftp_upload", feature_async<&ManagedStates::sftp, sftp_upload>},
      Command{"sftp_download", feature_async<&ManagedStates::sftp, sftp_download>},
      Command{"sftp_list", feature_async<&ManagedStates::sftp, sftp_list>},
      Command{"sftp_realpath", feature_async<&ManagedStates::sftp, sftp_realpath>},
      Command{"sftp_connect", feature_async<&ManagedStates::sftp, sftp_connect>},
      Command{"ssh_read_key_file", feature_async<&ManagedStates::ssh, ssh_read_key_file>},
      Command{"ssh_close", feature_async<&ManagedStates::ssh, ssh_close>},
      Command{"ssh_resize", feature_async<&ManagedStates::ssh, ssh_resize>},
      Command{"ssh_output_seen", feature_async<&ManagedStates::ssh, ssh_output_seen>},
      Command{"ssh_write", feature_async<&ManagedStates::ssh, ssh_write>},
      Command{"ssh_connect", feature_async<&ManagedStates::ssh, ssh_connect>},
      Command{"sysdeps_install", AsyncBody{sysdeps_install}},
      Command{"sysdeps_check", AsyncBody{sysdeps_check}},
      Command{"archive_list", SyncBody{archive_list}},
      Command{"archive_extract", SyncBody{archive_extract}},
      Command{"archive_create", SyncBody{archive_create}},
      Command{"net_http", AsyncBody{net_http}},
      Command{"net_dns", AsyncBody{net_dns}},
      Command{"net_ip_info", AsyncBody{net_ip_info}},
      Command{"net_tcp_ping", AsyncBody{net_tcp_ping}},
      Command{"clip_start", feature_sync_with<&ManagedStates::clip, &ManagedStates::sync, clip_start>},
      Command{"clip_settings", feature_sync_with<&ManagedStates::clip, &ManagedStates::sync, clip_settings>},
      Command{"clip_set_settings", feature_sync_with<&ManagedStates::clip, &ManagedStates::sync, clip_set_settings>},
      Command{"clip_received", feature_async_with<&ManagedStates::clip, &ManagedStates::sync, clip_received>},
      Command{"clip_copy", feature_async_with<&ManagedStates::clip, &ManagedStates::sync, clip_copy>},
      Command{"clip_send_now", feature_async_with<&ManagedStates::clip, &ManagedStates::sync, clip_send_now>},
      Command{"clip_write_text", feature_async<&ManagedStates::clip, clip_write_text>},
      Command{"clip_read_image", feature_async<&ManagedStates::clip, clip_read_image>},
      Command{"clip_read_selection", feature_async<&ManagedStates::clip, clip_read_selection>},
  };
  // Converts to a span over all rows, so a new command only needs its row added above. The variant
  // alternative a row holds decides how it runs. SyncBody rows run at once on the calling thread
  // and hold it until they answer. The others run as tasks on the runtime; sysdeps_check in turn
  // moves its slow probe to the blocking pool. feature_async takes its pointer type from what the
  // body returns, so such a row may hold the JSON-text or bytes alternative. Rows written as
  // AsyncBody{…} fix it to Json.
  return kTable;
}

}  // namespace orvane
