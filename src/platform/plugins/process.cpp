/*
 * Handles exit and restart by withholding the call's answer and then telling the app to stop or to
 * restart.
 */
#include "platform/plugins/process.h"

#include "core/args.h"
#include "platform/plugins/plugin_support.h"

namespace orvane {

bool ProcessPlugin::handle(std::string_view command, Call call) {
  if (command == "exit") {
    int code = 0;
    try {
      // A bad code argument rejects the call before anything stops; a missing code means 0.
      code = Args(command, call.args).optional<int>("code").value_or(0);
    } catch (const std::exception& e) {
      call.responder.reject(e.what());
      return true;
    }
    call.responder.withhold();
    app_.exit(code);
  } else if (command == "restart") {
    call.responder.withhold();
    app_.restart();
  } else {
    return false;
  }
  return true;
}

}  // namespace orvane
