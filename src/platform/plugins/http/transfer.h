#pragma once
// One fetch on the wire, hop by hop. libcurl never follows a redirect itself: the transfer reads
// each answer's head, tests the next address against the URL gate before connecting to it, and
// starts the next hop with the request the redirect rules give. The body of the final answer
// flows into the FetchRequest, pausing while its buffer is full.
//
// A transfer belongs to the engine thread; nothing here is called from anywhere else.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/plugins/http/fetch_request.h"
#include "platform/plugins/http/http_request.h"
#include "platform/plugins/http/response_head.h"
#include "platform/plugins/http/url_gate.h"

namespace orvane::http {

class Transfer {
 public:
  Transfer(std::shared_ptr<FetchRequest> request, HttpRequest spec, const ScopeCheck& scope);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  uint64_t rid() const { return request_->rid(); }
  CURL* handle() const { return easy_; }

  // Sets the handle up for the current hop; false (and the page told why) when it cannot be.
  bool begin_hop();
  // Called once the hop's handle has left the multi handle. True when another hop follows.
  bool finish_hop(CURLcode result);

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  // The head of a final answer has been read: hands it to the page, or prepares the next hop.
  // False ends this hop at once.
  bool on_head(ResponseHead head);
  void fail(std::string text);
  std::string failure_text(CURLcode result) const;

  std::shared_ptr<FetchRequest> request_;
  HttpRequest spec_;
  const ScopeCheck& scope_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  HeadReader head_reader_;
  bool head_delivered_ = false;
  bool failed_ = false;
  unsigned redirects_ = 0;
  struct NextHop {
    long status;
    std::string url;
  };
  std::optional<NextHop> next_hop_;
};

}  // namespace orvane::http
