/*
 * Sends one upload with libcurl on a pooled handle and returns the status and answer body.
 * send_upload validates the page's headers into a curl_slist, fills a Transfer that read_body,
 * seek_body, write_response and check_stop share through libcurl's user-data pointers, and runs
 * the request synchronously. Exceptions never cross libcurl: the callbacks store the reason in the
 * Transfer and abort, and send_upload throws once curl_easy_perform returns. Cancellation goes
 * before body errors and an oversized answer.
 */
#include "upload/http_upload.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <optional>

#include "core/command_error.h"
#include "core/request_headers.h"
#include "core/text.h"
#include "upload/http_syntax.h"

namespace orvane {
namespace {

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

void initialise_curl_once() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so concurrent first sends share a single call.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void append(HeaderList& list, const std::string& line) {
  // Passing an empty list creates one. On failure libcurl returns null and leaves the old list
  // intact, still owned by `list` and freed when the exception unwinds.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw CommandError("Başlık listesi oluşturulamadı");
  // Once the list exists, the returned head is the same pointer as the old one, so releasing first
  // keeps reset from freeing the list it is handed.
  list.release();
  list.reset(grown);
}

HeaderList header_list(const TextPairs& headers, const std::string& content_type) {
  HeaderList list;
  for (const auto& [name, value] : headers) {
    // Every header is validated before the Content-Type check, so an invalid Content-Type from the
    // page still fails.
    if (!is_http_token(name)) throw CommandError("Geçersiz başlık adı: \"" + name + "\"");
    if (!is_header_value(value)) throw CommandError("Geçersiz başlık değeri: " + name);
    if (is_forbidden_request_header(name)) {
      throw CommandError("Sayfanın gönderemeyeceği başlık: \"" + name + "\"");
    }
    // The multipart body decides its own type (with the boundary); the page's one is dropped.
    if (strcasecmp(name.c_str(), "content-type") == 0) continue;
    // "Name:" would tell libcurl to drop the header; "Name;" sends it with an empty value.
    append(list, value.empty() ? name + ";" : name + ": " + value);
  }
  append(list, "Content-Type: " + content_type);
  append(list, "Expect:");  // no 100-continue round trip before the body
  return list;
}

// Lives on send_upload's stack for the duration of curl_easy_perform; the callbacks reach it
// through the user-data pointers.
struct Transfer {
  MultipartBody& body;
  const std::function<bool()>& stop_requested;
  std::size_t answer_limit;
  std::optional<std::string> body_error;  // why the body stopped, when it did
  std::string response;
  bool answer_too_long = false;
};

size_t read_body(char* out, size_t size, size_t count, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  // Checked before each read, so a cancel stops the body between pieces.
  if (transfer->stop_requested()) return CURL_READFUNC_ABORT;
  try {
    return transfer->body.read(out, size * count);
  } catch (const std::exception& e) {
    transfer->body_error = e.what();
    return CURL_READFUNC_ABORT;
  }
}

size_t write_response(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // response never exceeds answer_limit, so the subtraction cannot wrap. With a limit of 10, 8
  // bytes kept and 3 arriving, 3 > 2 stops the transfer.
  if (length > transfer->answer_limit - transfer->response.size()) {
    transfer->answer_too_long = true;
    return 0;  // ends the transfer
  }
  transfer->response.append(data, length);
  return length;
}

// libcurl starts the body over when it sends the request again on a new connection.
int seek_body(void* data, curl_off_t offset, int origin) {
  // Only a rewind to the very start is supported.
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  auto* transfer = static_cast<Transfer*>(data);
  try {
    transfer->body.rewind();
    return CURL_SEEKFUNC_OK;
  } catch (const std::exception& e) {
    transfer->body_error = e.what();
    return CURL_SEEKFUNC_FAIL;
  }
}

int check_stop(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Called throughout the transfer, including the wait for the answer when read_body is no longer
  // called; a non-zero return aborts it.
  return static_cast<Transfer*>(data)->stop_requested() ? 1 : 0;
}

// Failures after the status arrived that only cost the answer's body.
bool lost_only_the_answer_body(CURLcode code) {
  return code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE ||
         code == CURLE_BAD_CONTENT_ENCODING || code == CURLE_HTTP2_STREAM;
}

}  // namespace

Json UploadResponse::to_json() const { return Json{{"status", status}, {"body", body}}; }

UploadResponse send_upload(const HttpUpload& request, const TransferLimits& limits,
                           const std::function<bool()>& stop_requested,
                           ConnectionPool& connections) {
  initialise_curl_once();
  // Headers are checked before a handle is leased. `headers` is declared before the lease, so it
  // is freed only after the lease's end has reset the handle that points at it.
  const HeaderList headers = header_list(request.headers, request.body.content_type());
  const ConnectionPool::Lease easy = connections.take();
  CURL* h = easy.get();

  Transfer transfer{.body = request.body,
                    .stop_requested = stop_requested,
                    .answer_limit = limits.answer_bytes,
                    .body_error = {},
                    .response = {}};
  // libcurl writes its failure message here during perform; it stays empty when libcurl writes
  // none.
  char error_text[CURL_ERROR_SIZE] = {};
  const auto length = static_cast<curl_off_t>(request.body.length());
  curl_easy_setopt(h, CURLOPT_CURLU, request.url.handle());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // No signals are used for timeouts, since several sends can run at once on different threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  // Less than one byte a second over the stall time, either way, ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  // PUT streams the body with a declared size, and POST reads it through the same callback. The
  // known length means no chunked encoding is used.
  if (request.put) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, length);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, length);
  }
  // Lets libcurl ask read_body for a whole piece at a time.
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(MultipartBody::kPieceSize));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_body);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_response);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Needed for check_stop to be called at all.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_stop);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  // Any failure while a stop is requested counts as a cancel, ahead of body or answer errors.
  if (code != CURLE_OK && stop_requested()) throw SendCancelled();
  if (transfer.body_error) throw CommandError(*transfer.body_error);
  if (transfer.answer_too_long) {
    throw CommandError("Sunucunun yanıtı çok büyük: " + std::to_string(limits.answer_bytes) +
                       " bayttan uzun");
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    // A status that arrived before a lost answer body is still returned, with an empty body.
    if (status > 0 && lost_only_the_answer_body(code)) return {static_cast<uint16_t>(status), ""};
    throw CommandError(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  }
  return {static_cast<uint16_t>(status), to_valid_utf8(transfer.response)};
}

}  // namespace orvane
