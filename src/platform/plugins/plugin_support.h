#pragma once
// Helpers the plug-ins share for answering calls.
#include <functional>
#include <string>
#include <string_view>

#include "core/call.h"
#include "core/json.h"
#include "core/runtime.h"

namespace orvane {

// Runs `work` now and answers the call with its value, or with the text of what it threw.
void answer_now(const Responder& responder, const std::function<Json()>& work);

// Runs `work` on the runtime's blocking pool (file I/O never runs on the UI thread) and answers
// the call with its value, or with the text of what it threw.
void answer_offloaded(Runtime& runtime, Responder responder, std::function<Json()> work);

// A header of a raw-body call, percent-decoded; throws CommandError naming the header when the
// call lacks it.
std::string required_header(const Call& call, std::string_view command, const std::string& name);

}  // namespace orvane
