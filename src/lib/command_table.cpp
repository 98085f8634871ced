#include "lib/command_table.h"

#include <array>

#include "lib/app_commands.h"
#include "lib/command_adapters.h"
#include "upload/upload_commands.h"
#include "voice/voice_commands.h"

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
      Command{"voice_set_devices", feature_async<&ManagedStates::voice, voice_set_devices>},
      Command{"voice_devices", feature_sync<&ManagedStates::voice, voice_devices>},
      Command{"voice_mute_player", feature_async<&ManagedStates::voice, voice_mute_player>},
      Command{"voice_set_volume", feature_sync<&ManagedStates::voice, voice_set_volume>},
      Command{"voice_set_deafened", feature_sync<&ManagedStates::voice, voice_set_deafened>},
      Command{"voice_set_muted", feature_sync<&ManagedStates::voice, voice_set_muted>},
      Command{"voice_disconnect", feature_async<&ManagedStates::voice, voice_disconnect>},
      Command{"voice_leave", feature_async<&ManagedStates::voice, voice_leave>},
      Command{"voice_join", feature_async<&ManagedStates::voice, voice_join>},
      Command{"voice_connect", feature_async<&ManagedStates::voice, voice_connect>},
      Command{"app_restart", SyncBody{app_restart}},
      Command{"sysdeps_install", AsyncBody{sysdeps_install}},
      Command{"sysdeps_check", SyncBody{sysdeps_check}},
  };
  return kTable;
}

}  // namespace orvane
