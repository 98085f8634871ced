/*
 * Runs a call's work either inline or as a coroutine spawned on the runtime; its value becomes a
 * resolve and anything it throws becomes a reject. required_header looks up one header and
 * percent-decodes it.
 */
#include "platform/plugins/plugin_support.h"

#include "core/command_error.h"
#include "core/text.h"

namespace orvane {
namespace {

// The responder and the work are taken by value because the coroutine outlives the handle call
// that spawned it.
Task<void> run_offloaded(Runtime& runtime, Responder responder, std::function<Json()> work) {
  try {
    responder.resolve(co_await runtime.offload(std::move(work)));
  } catch (...) {
    reject_with_current_exception(responder);
  }
}

}  // namespace

void answer_now(const Responder& responder, const std::function<Json()>& work) {
  try {
    responder.resolve(work());
  } catch (...) {
    reject_with_current_exception(responder);
  }
}

void answer_offloaded(Runtime& runtime, Responder responder, std::function<Json()> work) {
  runtime.spawn(run_offloaded(runtime, std::move(responder), std::move(work)));
}

std::string required_header(const Call& call, std::string_view command, const std::string& name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) {
    throw CommandError("command " + std::string(command) + " missing required header " + name);
  }
  return percent_decode(it->second);
}

}  // namespace orvane
