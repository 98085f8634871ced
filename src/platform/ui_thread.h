#pragma once
#include <functional>

namespace orvane {

// Runs `fn` on the UI thread at the loop's next iteration. Safe from any thread, including the
// UI thread itself (the call is then deferred, never run re-entrantly).
void on_ui_thread(std::function<void()> fn);

}  // namespace orvane
