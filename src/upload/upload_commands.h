#pragma once
// The relay's four commands as the dispatcher runs them. They send only to the origin of the
// service address this program was built with.
#include <filesystem>

#include "core/command.h"
#include "upload/upload_state.h"

namespace orvane {

// The service's REST base, fixed when the program is built; uploads may go to its origin only.
std::string_view upload_service_address();

Task<Json> upload_open(Call call, FeatureContext<UploadState> context);
Task<Json> upload_chunk(Call call, FeatureContext<UploadState> context);
Task<Json> upload_send(Call call, FeatureContext<UploadState> context);
Task<Json> upload_cancel(Call call, FeatureContext<UploadState> context);
// The sign-out: every upload of the user stops before this returns; the task returned deletes
// the staged files.
Task<void> upload_end_all(FeatureContext<UploadState> context);

// Start-up: deletes staging files older than a day, left by uploads an earlier run never sent or
// cancelled. Runs on the blocking pool.
Task<void> remove_abandoned_uploads(Runtime& runtime, std::filesystem::path cache_dir);

}  // namespace orvane
