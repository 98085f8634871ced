/*
 * Closes the resource whose id the page gives; when the table's close reports false, the call
 * rejects with a text naming the id.
 */
#include "platform/plugins/resources.h"

#include "core/args.h"
#include "platform/plugins/plugin_support.h"

namespace orvane {

bool ResourcesPlugin::handle(std::string_view command, Call call) {
  if (command != "close") return false;
  answer_now(call.responder, [&]() -> Json {
    const auto rid = Args(command, call.args).required<std::uint32_t>("rid");
    if (!table_->close(rid)) throw CommandError("Kaynak bulunamadı: " + std::to_string(rid));
    return nullptr;
  });
  return true;
}

}  // namespace orvane
