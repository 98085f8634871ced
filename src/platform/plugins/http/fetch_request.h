#pragma once
// The page-facing state of one fetch: the answer's head once it is known, and the part of the
// body that has arrived but that the page has not read yet. The transfer fills it from its thread;
// the page's calls drain it from theirs.
//
// The body buffer is bounded: while it holds data, a write that would take it past the limit is
// refused and the transfer pauses; when the page has read everything, the transfer may continue.
// A response body is therefore never held whole, whatever its size.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/responder.h"
#include "platform/plugins/http/response_head.h"

namespace orvane::http {

// Observed over every request of the plug-in, so the bound can be checked from outside.
struct BodyFlowStats {
  std::atomic<size_t> high_water{0};  // most bytes one request ever held unread
  std::atomic<size_t> pauses{0};      // how often a transfer waited for the page to read
};

class FetchRequest {
 public:
  // `on_closed` runs once, when the page has received the last answer it will get (the end of
  // the body, a failure, or the cancellation), so the owner can forget the request.
  FetchRequest(uint64_t rid, size_t body_limit, BodyFlowStats& stats,
               std::function<void()> on_closed);

  uint64_t rid() const { return rid_; }

  // --- calls from the page ---
  // Answers the head now or once it arrives, or the failure that came instead.
  void send(const Responder& responder);
  // Answers the next piece of the body: everything buffered as bytes, null at the end, or the
  // failure. Waits when nothing has arrived yet. True when the transfer had paused for this read
  // and may now continue.
  bool read_body(const Responder& responder);
  // Refuses further data and answers waiting calls with the cancellation text.
  void cancel();

  // --- calls from the transfer ---
  void set_head(ResponseHead head);
  enum class Offer { taken, full, closed };
  // `taken`: the bytes are buffered (or handed to a waiting read). `full`: the buffer is at its
  // limit; offer the same bytes again after a resume. `closed`: the page no longer wants them.
  Offer offer_body(std::string_view bytes);
  void end_body();
  // Before the head: the page's `send` fails with `text`; after it: its next read does, once the
  // buffered data has been read.
  void fail(std::string text);
  bool closed() const;

 private:
  enum class Stage { waiting_head, receiving, ended, failed, closed };
  class Deferred;

  void close_locked(Deferred& later);
  std::string cancelled_text() const;

  const uint64_t rid_;
  const size_t body_limit_;
  BodyFlowStats& stats_;
  std::function<void()> on_closed_;

  mutable std::mutex mutex_;
  Stage stage_ = Stage::waiting_head;
  std::optional<ResponseHead> head_;
  std::string failure_;
  std::optional<Responder> head_waiter_;
  std::optional<Responder> read_waiter_;
  std::deque<std::string> chunks_;
  size_t buffered_ = 0;
  bool paused_ = false;
};

}  // namespace orvane::http
