#pragma once
// The voice chat commands as the dispatcher runs them.
#include "core/command.h"
#include "voice/voice_state.h"

namespace orvane {

Task<Json> voice_connect(Call call, FeatureContext<VoiceState> context);
Task<Json> voice_join(Call call, FeatureContext<VoiceState> context);
Task<Json> voice_leave(Call call, FeatureContext<VoiceState> context);
Task<Json> voice_disconnect(Call call, FeatureContext<VoiceState> context);
// The sign-out: the session is taken before this returns, and the task returned ends it; one
// still connecting ends once it is up.
Task<void> voice_end_sessions(FeatureContext<VoiceState> context);
Task<Json> voice_mute_player(Call call, FeatureContext<VoiceState> context);
Task<Json> voice_set_devices(Call call, FeatureContext<VoiceState> context);
// Off the UI thread: listing may first restart a running session's engine, which can take as
// long as the engine's start time-out.
Task<Json> voice_devices(Call call, FeatureContext<VoiceState> context);

// Synchronous, on the UI thread.
Json voice_set_muted(const Call& call, FeatureContext<VoiceState> context);
Json voice_set_deafened(const Call& call, FeatureContext<VoiceState> context);
Json voice_set_volume(const Call& call, FeatureContext<VoiceState> context);

}  // namespace orvane
