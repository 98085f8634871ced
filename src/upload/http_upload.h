#pragma once
// Sends one multipart body with libcurl and reads the whole answer. Blocking for as long as the
// server takes: run it with Runtime::offload_lasting, never on the shared blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "core/json.h"
#include "upload/connection_pool.h"
#include "upload/multipart_body.h"
#include "upload/send_args.h"
#include "upload/upload_target.h"

namespace orvane {

// The service's answer, whatever its status: a 4xx or 5xx is an answer, not a failure.
struct UploadResponse {
  uint16_t status = 0;
  std::string body;  // as text; bytes that are not UTF-8 are replaced

  Json to_json() const;
};

// Thrown when the transfer stopped because it was asked to.
class SendCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "send cancelled"; }
};

// What a server can make a send wait and hold: the connection must be up within `connect`, no
// stretch of `stall` may pass without a byte going out or coming in, and the answer's body, kept
// in memory for the page, is at most `answer_bytes` long.
struct TransferLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds stall{60};
  std::size_t answer_bytes = kMaxPeerJsonBytes;
};

struct HttpUpload {
  const TargetUrl& url;
  bool put;  // PUT instead of POST
  const TextPairs& headers;
  MultipartBody& body;
};

// Sends the request, with TLS verification on, no redirects and no limit on the whole length,
// only the connect and stall limits of `limits`. The page's headers
// go out in their order; the body's framing headers (Content-Type, Content-Length) are the
// relay's own and a page header of those names is left out. Throws CommandError with the
// client's text for a header it refuses and for any failure before the answer's status arrived.
// `stop_requested` is polled while the transfer runs (also while it waits on the network); once
// it answers true the transfer ends with SendCancelled.
// The send goes over a handle of `connections`, so over a connection an earlier send to the same
// server left open when there is one; a kept connection the server closed meanwhile is replaced
// and the request sent again.
UploadResponse send_upload(const HttpUpload& request, const TransferLimits& limits,
                           const std::function<bool()>& stop_requested,
                           ConnectionPool& connections);

}  // namespace orvane
