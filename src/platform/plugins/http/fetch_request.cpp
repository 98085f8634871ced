/*
 * Couples the engine thread, which feeds one response, with the page's `send` and `read_body`
 * calls, all under one mutex. The stage moves from waiting_head to receiving, then to ended or
 * failed, and finally to closed. The page may park at most one waiter for the head and one for the
 * body; a second waiting call is rejected. Producer calls answer whichever waiter is parked, or
 * buffer body bytes up to a limit, beyond which `offer_body` reports full and marks a pause. Every
 * method gathers its answers in a Deferred declared before the lock guard. Locals are destroyed in
 * reverse order, so the lock is released before the answers run.
 */
#include "platform/plugins/http/fetch_request.h"

#include <vector>

namespace orvane::http {

// Answers gathered while the request is locked and given once it is unlocked, so no responder
// or owner callback ever runs under the lock. Declare it before the lock guard. The owner hears
// of the closing before the page gets its last answer, so a page that reacts to that answer
// never finds the request still listed.
class FetchRequest::Deferred {
 public:
  Deferred() = default;
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  // The owner's callback runs first, then the page's answers, in the order they were added.
  ~Deferred() {
    if (closing_) closing_();
    for (auto& action : answers_) action();
  }
  void add(std::function<void()> answer) { answers_.push_back(std::move(answer)); }
  void closing(std::function<void()> callback) { closing_ = std::move(callback); }

 private:
  std::function<void()> closing_;
  std::vector<std::function<void()>> answers_;
};

FetchRequest::FetchRequest(uint64_t rid, size_t body_limit, BodyFlowStats& stats,
                           std::function<void()> on_closed)
    : rid_(rid), body_limit_(body_limit), stats_(stats), on_closed_(std::move(on_closed)) {}

std::string FetchRequest::cancelled_text() const {
  return "request " + std::to_string(rid_) + " was cancelled";
}

void FetchRequest::close_locked(Deferred& later) {
  // Closing is idempotent, and on_closed_ is moved out, so the owner hears of it at most once.
  if (stage_ == Stage::closed) return;
  stage_ = Stage::closed;
  // A closed request drops any body still buffered.
  chunks_.clear();
  buffered_ = 0;
  later.closing(std::move(on_closed_));
}

void FetchRequest::send(const Responder& responder) {
  Deferred later;
  std::lock_guard lock(mutex_);
  // A known head is answered even when the request has since ended or failed.
  if (head_) {
    later.add([responder, answer = head_to_json(*head_, rid_)] { responder.resolve(answer); });
  } else if (stage_ == Stage::failed) {
    later.add([responder, text = failure_] { responder.reject(text); });
    // A failure before any head is reported once, and the request closes with it.
    close_locked(later);
  } else if (stage_ == Stage::closed) {
    later.add([responder, text = cancelled_text()] { responder.reject(text); });
  } else if (head_waiter_) {
    // The first call keeps waiting; replacing it would leave it unanswered for ever.
    later.add([responder, rid = rid_] {
      responder.reject("a send of request " + std::to_string(rid) + " is already waiting");
    });
  } else {
    head_waiter_ = responder;
  }
}

bool FetchRequest::read_body(const Responder& responder) {
  Deferred later;
  std::lock_guard lock(mutex_);
  // Buffered bytes are handed out before any end or failure is reported.
  if (!chunks_.empty()) {
    std::string bytes;
    bytes.reserve(buffered_);
    for (const std::string& chunk : chunks_) bytes += chunk;
    chunks_.clear();
    buffered_ = 0;
    later.add([responder, bytes = std::move(bytes)]() mutable {
      responder.resolve_bytes(std::move(bytes));
    });
    // True tells the caller to resume a transfer that paused on a full buffer.
    const bool resume = paused_;
    paused_ = false;
    return resume;
  }
  switch (stage_) {
    case Stage::ended:
      later.add([responder] { responder.resolve(nullptr); });
      // The end is reported only after the buffer has been drained, and it closes the request.
      close_locked(later);
      break;
    case Stage::failed:
      later.add([responder, text = failure_] { responder.reject(text); });
      close_locked(later);
      break;
    case Stage::closed:
      later.add([responder, text = cancelled_text()] { responder.reject(text); });
      break;
    case Stage::waiting_head:
    case Stage::receiving:
      if (read_waiter_) {
        later.add([responder, rid = rid_] {
          responder.reject("a read of request " + std::to_string(rid) + " is already waiting");
        });
      } else {
        read_waiter_ = responder;
      }
      break;
  }
  return false;
}

void FetchRequest::cancel() {
  Deferred later;
  std::lock_guard lock(mutex_);
  // A closed request has no waiters left, so there is nothing to reject.
  if (stage_ == Stage::closed) return;
  for (auto* waiter : {&head_waiter_, &read_waiter_}) {
    if (*waiter)
      later.add([responder = **waiter, text = cancelled_text()] { responder.reject(text); });
    waiter->reset();
  }
  close_locked(later);
}

void FetchRequest::set_head(ResponseHead head) {
  Deferred later;
  std::lock_guard lock(mutex_);
  // The head is taken once, and only while it is awaited; it is ignored after a failure or close.
  if (stage_ != Stage::waiting_head) return;
  head_ = std::move(head);
  stage_ = Stage::receiving;
  if (head_waiter_) {
    later.add([responder = *head_waiter_, answer = head_to_json(*head_, rid_)] {
      responder.resolve(answer);
    });
    head_waiter_.reset();
  }
}

FetchRequest::Offer FetchRequest::offer_body(std::string_view bytes) {
  Deferred later;
  std::lock_guard lock(mutex_);
  // Tells the producer the page no longer wants the body.
  if (stage_ == Stage::closed) return Offer::closed;
  if (bytes.empty()) return Offer::taken;
  if (read_waiter_) {
    // The page is already waiting: the bytes go straight to it.
    later.add([responder = *read_waiter_, copy = std::string(bytes)]() mutable {
      responder.resolve_bytes(std::move(copy));
    });
    read_waiter_.reset();
  } else {
    // An empty buffer takes any write, so one oversized write cannot stall the transfer.
    if (buffered_ > 0 && buffered_ + bytes.size() > body_limit_) {
      // A pause is counted once, not once per refused write.
      if (!paused_) ++stats_.pauses;
      paused_ = true;
      return Offer::full;
    }
    chunks_.emplace_back(bytes);
    buffered_ += bytes.size();
  }
  // Bytes that went straight to a waiter leave the buffer at zero, so the size of the write itself
  // is what counts.
  const size_t held = std::max(buffered_, bytes.size());
  size_t seen = stats_.high_water.load();
  // Raises the shared high-water mark and never lowers it. A failed exchange reloads `seen` and
  // tries again only while `held` is still larger.
  while (held > seen && !stats_.high_water.compare_exchange_weak(seen, held)) {
  }
  return Offer::taken;
}

void FetchRequest::end_body() {
  Deferred later;
  std::lock_guard lock(mutex_);
  // Only a request that has received its head can end.
  if (stage_ != Stage::receiving) return;
  stage_ = Stage::ended;
  // With no reader waiting, the request stays ended until read_body drains the buffer and closes
  // it.
  if (read_waiter_) {
    later.add([responder = *read_waiter_] { responder.resolve(nullptr); });
    read_waiter_.reset();
    close_locked(later);
  }
}

void FetchRequest::fail(std::string text) {
  Deferred later;
  std::lock_guard lock(mutex_);
  // A failure after the end or the close is ignored.
  if (stage_ != Stage::waiting_head && stage_ != Stage::receiving) return;
  stage_ = Stage::failed;
  failure_ = std::move(text);
  for (auto* waiter : {&head_waiter_, &read_waiter_}) {
    if (!*waiter) continue;
    later.add([responder = **waiter, text = failure_] { responder.reject(text); });
    waiter->reset();
    // Runs once per parked waiter, and is harmless when repeated. With no waiter parked, the
    // request stays failed, so a later send or read still learns the reason.
    close_locked(later);
  }
}

bool FetchRequest::closed() const {
  std::lock_guard lock(mutex_);
  return stage_ == Stage::closed;
}

}  // namespace orvane::http
