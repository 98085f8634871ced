#pragma once
// What must hold before the engine may act for the account chosen: the sync data of earlier
// versions, kept in one folder for every account, have moved under the account they belong to,
// and the device's ignore rules are in force. Only the service knows whose the earlier device
// is; while it cannot say, the move waits, the status says so, and the engine asks again
// (engine.cpp) instead of deciding without it.
#include <optional>
#include <string>

#include "core/app.h"
#include "sync/sync_state.h"

namespace orvane::sync {

enum class AccountReadiness {
  Ready,         // the account's data are in use and a device is registered
  Unregistered,  // the account's data are in use, without a device
  Waiting,       // the earlier folder may be the account's and the service could not say
  Superseded,    // another account was chosen meanwhile (or none): nothing was changed
};

// Moves the earlier folder under the chosen account when the service lists its device as one of
// the account's, and loads the account's configuration. While the move waits, `move_waiting` of
// `Inner` holds the status text that says so; once it is settled, the text goes. Blocking: one
// request at most.
AccountReadiness ready_account(App& app, SyncShared& shared);

// Fetches the ignore rules of the registered device. Only a successful answer replaces the rules
// in force: a failed request must never let excluded files be uploaded, so the rules stay (the
// built-in ones when none were in force yet). Blocking; answers the client's text when it cannot
// be built.
std::optional<std::string> refresh_ignore(SyncShared& shared);

}  // namespace orvane::sync
