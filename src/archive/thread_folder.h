#pragma once
// A thread with a working folder of its own. Paths given relative to the folder are walked from
// it, not from the root of the file system, which spares a caller that names many files below one
// folder the folder's own components on every call.
#include <functional>
#include <string>

namespace orvane::archive {

// Runs `body` on a new thread whose working folder, apart from every other thread's, is `folder`,
// and waits for it; an exception thrown by `body` is thrown again here. Answers false without
// running `body` when the system gives the thread no working folder of its own.
bool run_in_folder(const std::string& folder, const std::function<void()>& body);

}  // namespace orvane::archive
