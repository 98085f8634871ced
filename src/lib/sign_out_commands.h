#pragma once
// The sign-out as the back end sees it: every session a user opened ends, whatever its feature.
#include "core/command.h"

namespace orvane {

// Closes every database, Redis, SSH, SFTP and voice session and stops every relay upload; a
// session still opening closes itself once open and answers that the session ended. Answers null
// once all of them are closed.
Task<Json> app_end_sessions(Call call, CommandContext& context);

}  // namespace orvane
