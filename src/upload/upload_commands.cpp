/*
 * Exposes the upload commands, sign-out and start-up cleanup. Each builds a fresh UploadRelay from
 * the context and forwards the call to it. Uploads persist between calls in the UploadState the
 * context carries.
 */
#include "upload/upload_commands.h"

#include "config/plugin_config.h"
#include "upload/staging.h"
#include "upload/upload_relay.h"

namespace orvane {
namespace {

// Every relay gets the build-time service address, so the send checks always compare against the
// same origin.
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

// Not a coroutine: the uploads are taken when it is called, not when the task first runs.
Task<void> upload_end_all(FeatureContext<UploadState> context) { return relay_for(context).cancel_all(); }

Task<void> remove_abandoned_uploads(Runtime& runtime, std::filesystem::path cache_dir) {
  // The cutoff is fixed before offloading. The lambda captures cutoff and cache_dir by reference,
  // which holds because the coroutine frame keeps both alive until the co_await finishes.
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24);
  co_await runtime.offload([&] { remove_stale_staging_files(cache_dir, cutoff); });
}

}  // namespace orvane
