/*
 * Drives one fetch through libcurl, reusing one easy handle for every redirect hop. begin_hop
 * configures the handle from spec_; during the run on_header feeds lines to head_reader_, on_head
 * either records a redirect in next_hop_ or hands the head to the FetchRequest, and on_body offers
 * body bytes to it, pausing when its buffer is full. After each run finish_hop returns true only
 * when a redirect rewrote spec_ for another hop; otherwise the request has been ended or failed.
 */
#include "platform/plugins/http/transfer.h"

#include <algorithm>
#include <cctype>

#include "platform/plugins/http/redirect.h"

namespace orvane::http {
namespace {

// Each write hands over at most this much; large enough to keep big downloads cheap, far below
// the body buffer's limit.
constexpr long kReceiveBufferSize = 128 * 1024;

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::ranges::any_of(request.headers, [&](const Header& header) {
    return std::ranges::equal(header.first, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  });
}

}  // namespace

Transfer::Transfer(std::shared_ptr<FetchRequest> request, HttpRequest spec, const ScopeCheck& scope)
    : request_(std::move(request)), spec_(std::move(spec)), scope_(scope) {}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

bool Transfer::begin_hop() {
  if (easy_ == nullptr) {
    easy_ = curl_easy_init();
  } else {
    // curl_easy_reset clears every option of the previous hop but keeps the handle's open
    // connections and caches.
    curl_easy_reset(easy_);
  }
  if (easy_ == nullptr) {
    fail("request to " + spec_.url + " failed: libcurl could not start a transfer");
    return false;
  }
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  head_reader_ = HeadReader{};
  // Cleared so failure_text does not report the previous hop's error message.
  error_[0] = '\0';

  for (const auto& [name, value] : spec_.headers) {
    // "Name;" is how libcurl sends a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies, and no form content type that
  // libcurl would invent for a body the page did not type.
  header_list_ = curl_slist_append(header_list_, "Expect:");
  // Example: a DELETE without body sends no fields, while a PUT without body still sends an empty
  // one.
  const bool posts_fields = spec_.body.has_value() || spec_.method == "POST" ||
                            spec_.method == "PUT" || spec_.method == "PATCH";
  if (posts_fields && !has_header(spec_, "content-type")) {
    // A header with no value removes the Content-Type libcurl would add for posted fields.
    header_list_ = curl_slist_append(header_list_, "Content-Type:");
  }

  curl_easy_setopt(easy_, CURLOPT_URL, spec_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by on_head instead, so each hop passes the scope check and
  // follow_redirect.
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which multi-threaded programs require.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  // Proxy CONNECT answers would otherwise reach head_reader_ as a head of their own.
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  if (spec_.stall_timeout_s > 0) {
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Less than 1 byte per second for stall_timeout_s seconds counts as a stall.
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, spec_.stall_timeout_s);
  }
  if (spec_.connect_timeout_ms) {
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(*spec_.connect_timeout_ms));
  }

  if (spec_.method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (posts_fields) {
    const std::string& body = spec_.body ? *spec_.body : std::string();
    // The size is set before the data so a body holding NUL bytes is sent whole; an empty string
    // stands in when no body was given.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, spec_.body ? spec_.body->data() : "");
  }
  if (spec_.method != "GET" && spec_.method != "HEAD" && spec_.method != "POST") {
    // Example: PUT goes out as a posted body under the PUT verb; GET, HEAD and POST keep libcurl's
    // own request line.
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, spec_.method.c_str());
  }
  return true;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  // Trailer fields after the body are not part of the head the page already has.
  if (transfer->head_delivered_) return length;
  if (!transfer->head_reader_.feed(std::string_view(data, length))) {
    transfer->fail("request to " + transfer->spec_.url +
                   " failed: the server sent a broken header");
    // Returning a count other than length makes libcurl abort the hop.
    return 0;
  }
  if (!transfer->head_reader_.done()) return length;
  // False from on_head, for a redirect or a failure, aborts the hop the same way.
  return transfer->on_head(transfer->head_reader_.take()) ? length : 0;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  switch (transfer->request_->offer_body(std::string_view(data, length))) {
    case FetchRequest::Offer::taken:
      return length;
    case FetchRequest::Offer::full:
      // libcurl keeps these bytes and hands the same ones over again once the transfer is resumed.
      return CURL_WRITEFUNC_PAUSE;
    case FetchRequest::Offer::closed:
      break;
  }
  // Returning 0 aborts the transfer; finish_hop then finds the request closed and reports nothing.
  return 0;
}

bool Transfer::on_head(ResponseHead head) {
  head.url = spec_.url;
  const auto location = head.header("location");
  // With max_redirections 0, or without Location, a redirect answer is delivered to the page like
  // any other.
  if (is_redirect_status(head.status) && location && spec_.max_redirections > 0) {
    // redirects_ counts hops already followed. Example: with a limit of 2, the third redirect
    // answer finds redirects_ == 2 and fails.
    if (redirects_ == spec_.max_redirections) {
      fail("too many redirects: more than " + std::to_string(spec_.max_redirections) +
           ", the last from " + spec_.url);
      return false;
    }
    auto next = resolve_location(spec_.url, *location);
    if (!next) {
      fail("redirect from " + spec_.url + " to an invalid address: " + bytes_to_text(*location));
      return false;
    }
    if (auto refusal = refuse_network_url(*next, scope_)) {
      fail(*refusal);
      return false;
    }
    // The redirect answer's own body is of no use: end the hop here and start the next one.
    next_hop_ = NextHop{head.status, std::move(*next)};
    return false;
  }
  head_delivered_ = true;
  request_->set_head(std::move(head));
  return true;
}

bool Transfer::finish_hop(CURLcode result) {
  if (failed_) return false;
  // Checked before the result, which is an abort code whenever on_head stopped the hop for a
  // redirect.
  if (next_hop_) {
    spec_ = follow_redirect(std::move(spec_), next_hop_->status, std::move(next_hop_->url));
    next_hop_.reset();
    ++redirects_;
    return true;
  }
  if (result == CURLE_OK && head_delivered_) {
    request_->end_body();
  } else if (!request_->closed()) {
    // A request already closed by the page's cancel gets no failure.
    fail(failure_text(result));
  }
  return false;
}

void Transfer::fail(std::string text) {
  // Lets finish_hop skip the request, which already has its answer.
  failed_ = true;
  request_->fail(std::move(text));
}

std::string Transfer::failure_text(CURLcode result) const {
  if (result == CURLE_OK) return "request to " + spec_.url + " failed: no HTTP answer";
  // A time-out before any byte of the answer is the connect time-out unless the connection was
  // up (then the server went silent).
  curl_off_t connected_us = 0;
  curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &connected_us);
  // A pretransfer time of 0 means no connection was ever set up.
  if (result == CURLE_OPERATION_TIMEDOUT && !head_delivered_ && connected_us == 0) {
    std::string text = "connection to " + spec_.url + " timed out";
    if (spec_.connect_timeout_ms)
      text += " after " + std::to_string(*spec_.connect_timeout_ms) + " ms";
    return text;
  }
  const std::string detail = error_[0] != '\0' ? std::string(error_) : curl_easy_strerror(result);
  if (!head_delivered_) return "request to " + spec_.url + " failed: " + detail;
  return "reading the response body from " + spec_.url + " failed: " + detail;
}

}  // namespace orvane::http
