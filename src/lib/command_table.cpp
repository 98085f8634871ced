#include "lib/command_table.h"

#include <array>

#include "lib/app_commands.h"
#include "lib/command_adapters.h"
#include "sync/sync_commands.h"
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
      Command{"sysdeps_install", AsyncBody{sysdeps_install}},
      Command{"sysdeps_check", SyncBody{sysdeps_check}},
  };
  return kTable;
}

}  // namespace orvane
