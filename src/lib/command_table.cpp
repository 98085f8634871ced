#include "lib/command_table.h"

#include <array>

#include "archive/archive_commands.h"
#include "lib/app_commands.h"
#include "lib/command_adapters.h"
#include "net/net_commands.h"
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
      Command{"sysdeps_install", AsyncBody{sysdeps_install}},
      Command{"sysdeps_check", SyncBody{sysdeps_check}},
      Command{"archive_list", SyncBody{archive_list}},
      Command{"archive_extract", SyncBody{archive_extract}},
      Command{"archive_create", SyncBody{archive_create}},
      Command{"net_http", AsyncBody{net_http}},
      Command{"net_dns", AsyncBody{net_dns}},
      Command{"net_ip_info", AsyncBody{net_ip_info}},
      Command{"net_tcp_ping", AsyncBody{net_tcp_ping}},
  };
  return kTable;
}

}  // namespace orvane
