/*
 * Answers the two permission queries with fixed values and passes notify's title and optional body
 * to the send callback, resolving with null; a missing title rejects through answer_now.
 */
#include "platform/plugins/notification.h"

#include "core/args.h"
#include "platform/plugins/plugin_support.h"

namespace orvane {

bool NotificationPlugin::handle(std::string_view command, Call call) {
  if (command == "is_permission_granted") {
    call.responder.resolve(true);
  } else if (command == "request_permission") {
    call.responder.resolve("granted");
  } else if (command == "notify") {
    answer_now(call.responder, [&]() -> Json {
      const Args args(command, call.args);
      send_(args.required<std::string>("title"), args.optional<std::string>("body").value_or(""));
      return nullptr;
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace orvane
