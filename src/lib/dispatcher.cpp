/*
 * Indexes the command table by name and runs each call. Sync bodies run inline, and their value or
 * exception goes to the call's responder. Other bodies are spawned as tasks that answer according
 * to the result's kind: Json, JSON text or bytes.
 */
#include "lib/dispatcher.h"

#include "core/command_error.h"

namespace orvane {
namespace {

void answer(const Responder& responder, Json value) { responder.resolve(std::move(value)); }
void answer(const Responder& responder, JsonText text) { responder.resolve_text(std::move(text)); }
void answer(const Responder& responder, ByteAnswer bytes) {
  responder.resolve_bytes(std::move(bytes.bytes));
}

template <class Result>
Task<void> run_async(Task<Result> (*body)(Call, CommandContext&), Call call,
                     CommandContext& context) {
  // Copied before the call moves into the body, so the task can still answer or reject afterwards.
  const Responder responder = call.responder;
  try {
    answer(responder, co_await body(std::move(call), context));
  } catch (...) {
    reject_with_current_exception(responder);
  }
}

}  // namespace

Dispatcher::Dispatcher(std::span<const Command> table, CommandContext context)
    : context_(context) {
  // emplace keeps the first row of a repeated name. The keys view the table's names, so the table
  // must outlive the dispatcher.
  for (const Command& command : table) by_name_.emplace(command.name, &command);
}

bool Dispatcher::dispatch(Call call) {
  auto it = by_name_.find(call.name);
  if (it == by_name_.end()) return false;
  const Command& command = *it->second;
  if (auto* sync = std::get_if<SyncBody>(&command.body)) {
    try {
      call.responder.resolve((*sync)(call, context_));
    } catch (...) {
      reject_with_current_exception(call.responder);
    }
  } else if (auto* async = std::get_if<AsyncBody>(&command.body)) {
    context_.runtime.spawn(run_async(*async, std::move(call), context_));
  } else if (auto* text = std::get_if<AsyncTextBody>(&command.body)) {
    context_.runtime.spawn(run_async(*text, std::move(call), context_));
  } else {
    context_.runtime.spawn(run_async(std::get<AsyncBytesBody>(command.body), std::move(call), context_));
  }
  return true;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace orvane
