/*
 * Answers "name" and "version" from the constructor's strings; other commands return false.
 */
#include "platform/plugins/app.h"

namespace orvane {

bool AppPlugin::handle(std::string_view command, Call call) {
  if (command == "name") {
    call.responder.resolve(name_);
  } else if (command == "version") {
    call.responder.resolve(version_);
  } else {
    return false;
  }
  return true;
}

}  // namespace orvane
