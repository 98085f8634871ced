#include "lib/command_table.h"

#include <array>

#include "lib/app_commands.h"
#include "lib/command_adapters.h"
#include "sftp/sftp_commands.h"
#include "ssh/ssh_commands.h"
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
      Command{"app_restart", SyncBody{app_restart}},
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
      Command{"ssh_write", feature_async<&ManagedStates::ssh, ssh_write>},
      Command{"ssh_connect", feature_async<&ManagedStates::ssh, ssh_connect>},
      Command{"sysdeps_install", AsyncBody{sysdeps_install}},
      Command{"sysdeps_check", SyncBody{sysdeps_check}},
  };
  return kTable;
}

}  // namespace orvane
