#pragma once
// What a command of the page is: a name and a body. Synchronous bodies run on the UI thread;
// asynchronous ones run as tasks on the runtime and decode their own arguments there.
//
// The application shell owns every feature's state (`ManagedStates`). A feature never sees the
// whole set: its bodies take a `FeatureContext` holding its own state, and the shell's command
// table adapts them (`feature_sync`, `feature_async` in lib/command_adapters.h).
#include <string_view>
#include <variant>

#include "core/app.h"
#include "core/call.h"
#include "core/runtime.h"

namespace orvane {

struct ManagedStates;  // defined by the application shell

struct CommandContext {
  App& app;
  ManagedStates& states;
  Runtime& runtime;
};

using SyncBody = Json (*)(const Call&, CommandContext&);
using AsyncBody = Task<Json> (*)(Call, CommandContext&);
// An asynchronous body whose answer it writes as JSON text itself (large answers).
using AsyncTextBody = Task<JsonText> (*)(Call, CommandContext&);
// An asynchronous body that answers with bytes (a file's content), which the page receives as an
// ArrayBuffer rather than as JSON.
struct ByteAnswer {
  std::string bytes;
};
using AsyncBytesBody = Task<ByteAnswer> (*)(Call, CommandContext&);

struct Command {
  std::string_view name;
  std::variant<SyncBody, AsyncBody, AsyncTextBody, AsyncBytesBody> body;
};

// What one feature's command bodies receive. Held by value, so an asynchronous body keeps it in
// its own frame for as long as it runs.
template <class State>
struct FeatureContext {
  App& app;
  Runtime& runtime;
  State& state;
};

}  // namespace orvane
