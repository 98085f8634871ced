#pragma once
// Routes each named command of the page to its body. Synchronous bodies run at once on the
// calling (UI) thread; asynchronous ones run as tasks on the runtime and decode their own
// arguments there, so a bad argument is reported by the task.
#include <span>
#include <string_view>
#include <unordered_map>

#include "core/command.h"

namespace orvane {

class Dispatcher {
 public:
  Dispatcher(std::span<const Command> table, CommandContext context);

  // Handles a call whose name is in the table, exactly as sent (no case folding, no trimming),
  // and answers it through its responder. Any other name is declined: the call is left
  // unanswered and false comes back, so the caller can answer it.
  bool dispatch(Call call);

 private:
  std::unordered_map<std::string_view, const Command*> by_name_;
  CommandContext context_;
};

// The text for a call whose name no handler knows.
std::string command_not_found_text(std::string_view name);

}  // namespace orvane
