#pragma once
// Reads the body of a request to the app's URI scheme without blocking the UI thread: GIO's
// asynchronous reads straight into one buffer, sized once from the announced length.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_buffer.h"

namespace orvane {

struct RequestBody {
  ByteBuffer bytes;
  std::string error;  // empty when the body was read whole
};

using RequestBodyDone = std::function<void(RequestBody)>;

// The length a Content-Length (or the page's X-Orvane-Body-Length) value announces: decimal
// digits only, else none.
std::optional<size_t> announced_length(std::optional<std::string_view> content_length);

// Reads the whole body of `request` into a buffer from `pool` and calls `done` with it on the UI
// thread: at once when the request has no body, else when the stream ends or fails. The buffer is
// sized from `length` when given, else from what the stream tells of its size (it grows if the
// body turns out longer). Call on the UI thread; `pool` must outlive the read.
void read_request_body(WebKitURISchemeRequest* request, std::optional<size_t> length,
                       ByteBufferPool& pool, RequestBodyDone done);

}  // namespace orvane
