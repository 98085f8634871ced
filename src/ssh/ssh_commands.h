#pragma once
// The page's commands for terminal sessions.
#include "core/command.h"
#include "ssh/ssh_state.h"

namespace orvane {

Task<Json> ssh_connect(Call call, FeatureContext<SshState> context);
Task<Json> ssh_write(Call call, FeatureContext<SshState> context);
Task<Json> ssh_resize(Call call, FeatureContext<SshState> context);
// The page has drawn the first `bytes` bytes of the session's output (a running count); an
// unknown session is no error, as for a resize.
Task<Json> ssh_output_seen(Call call, FeatureContext<SshState> context);
Task<Json> ssh_close(Call call, FeatureContext<SshState> context);
// The sign-out: every terminal closes, and one still opening closes once it is open.
void ssh_end_sessions(SshState& state);
Task<Json> ssh_read_key_file(Call call, FeatureContext<SshState> context);

// The text of a private-key file the connection form loads; throws CommandError. Blocking.
std::string read_key_file(const std::string& path);

}  // namespace orvane
