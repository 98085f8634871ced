#pragma once
// The upload relay: the page stages a file's bytes on disk in chunks, then the relay sends the
// staged file to the online service as a multipart form, reporting progress as events, and
// deletes it whatever the outcome. Each operation answers one page call.
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"
#include "core/runtime.h"
#include "upload/http_upload.h"
#include "upload/upload_state.h"
#include "upload/upload_target.h"

namespace orvane {

inline constexpr std::string_view kUploadProgressEvent = "upload://progress";

class UploadRelay {
 public:
  // `service_address` names the only origin uploads may be sent to.
  UploadRelay(UploadState& state, App& app, Runtime& runtime, std::string_view service_address,
              TransferLimits limits = {});

  // {id}: creates the staging file. Answers null.
  Task<Json> open(Call call);
  // Raw body, header x-upload-id: writes the body to the staging file at the offset in header
  // x-upload-offset (after everything so far when there is none) and answers, once it is on
  // disk, the bytes received so far. Chunks with offsets may be written at once, in any order,
  // but never over each other's bytes.
  Task<Json> chunk(Call call);
  // {args}: sends the staged file and deletes it; a file with bytes missing between its chunks
  // is not sent. Answers {status, body}.
  Task<Json> send(Call call);
  // {id}: stops the upload wherever it is and deletes its file. Answers null, never fails.
  Task<Json> cancel(Call call);
  // The sign-out: every upload stops wherever it is, before this returns, and the task returned
  // deletes the files. The task needs nothing of this relay.
  Task<void> cancel_all();

 private:
  // Lets go of an upload taken out of the maps and deletes its staged file.
  static Task<void> discard(Runtime& runtime, std::shared_ptr<PendingUpload> upload);
  static Task<void> discard_all(Runtime& runtime, std::vector<std::shared_ptr<PendingUpload>> uploads);

  UploadState& state_;
  App& app_;
  Runtime& runtime_;
  UploadTargetPolicy targets_;
  TransferLimits limits_;
};

}  // namespace orvane
