#pragma once
#include "core/session_map.h"

namespace orvane {

struct PendingUpload;  // a staged file waiting to be sent
struct UploadAbort;    // the cancellation handle of a send in flight

struct UploadState {
  SessionMap<PendingUpload> pending;
  SessionMap<UploadAbort> sending;
};

}  // namespace orvane
