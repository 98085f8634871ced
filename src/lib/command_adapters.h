#pragma once
// Turns a feature's command body, which sees only its own state, into a row of the command table.
//
//   Command{"db_connect", feature_async<&ManagedStates::db, db_connect>}
#include "core/command.h"
#include "lib/managed_states.h"

namespace orvane {

template <class State>
FeatureContext<State> feature_context(CommandContext& context, State ManagedStates::*member) {
  return FeatureContext<State>{context.app, context.runtime, context.states.*member};
}

template <auto Member, auto Body>
Json feature_sync_body(const Call& call, CommandContext& context) {
  return Body(call, feature_context(context, Member));
}

// Answers what the body answers: a Json value, or JSON text it wrote itself.
template <auto Member, auto Body>
auto feature_async_body(Call call, CommandContext& context) {
  // Not a coroutine: the call and the context move into the body's own frame.
  return Body(std::move(call), feature_context(context, Member));
}

// Bodies that read a second feature's state beside their own (the clipboard commands read the
// sync state): `Body(call, context of Member, state Other)`.
template <auto Member, auto Other, auto Body>
Json feature_sync_with_body(const Call& call, CommandContext& context) {
  return Body(call, feature_context(context, Member), context.states.*Other);
}

template <auto Member, auto Other, auto Body>
Task<Json> feature_async_with_body(Call call, CommandContext& context) {
  return Body(std::move(call), feature_context(context, Member), context.states.*Other);
}

template <auto Member, auto Body>
inline constexpr SyncBody feature_sync = &feature_sync_body<Member, Body>;
template <auto Member, auto Body>
inline constexpr auto feature_async = &feature_async_body<Member, Body>;

template <auto Member, auto Other, auto Body>
inline constexpr SyncBody feature_sync_with = &feature_sync_with_body<Member, Other, Body>;
template <auto Member, auto Other, auto Body>
inline constexpr AsyncBody feature_async_with = &feature_async_with_body<Member, Other, Body>;

}  // namespace orvane
