#include "upload/upload_commands.h"

#include "config/plugin_config.h"
#include "upload/upload_relay.h"

namespace orvane {
namespace {

UploadRelay relay_for(FeatureContext<UploadState> context) {
  return UploadRelay(context.state, context.app, context.runtime, upload_service_address());
}

}  // namespace

std::string_view upload_service_address() { return config::kApiBase; }

Task<Json> upload_open(Call call, FeatureContext<UploadState> context) {
  UploadRelay relay = relay_for(context);
  co_return co_await relay.open(std::move(call));
}

Task<Json> upload_chunk(Call call, FeatureContext<UploadState> context) {
  UploadRelay relay = relay_for(context);
  co_return co_await relay.chunk(std::move(call));
}

Task<Json> upload_send(Call call, FeatureContext<UploadState> context) {
  UploadRelay relay = relay_for(context);
  co_return co_await relay.send(std::move(call));
}

Task<Json> upload_cancel(Call call, FeatureContext<UploadState> context) {
  UploadRelay relay = relay_for(context);
  co_return co_await relay.cancel(std::move(call));
}

}  // namespace orvane
