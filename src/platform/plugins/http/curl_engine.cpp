/*
 * Runs every transfer on one engine thread around a libcurl multi handle. `start`, `resume` and
 * `abort` only queue closures and wake the thread. Because of that, `transfers_` is touched on the
 * engine thread alone, apart from the destructor after the join. Each loop turn runs the queued
 * tasks, drives curl, collects finished hops, then waits in a poll. A finished hop either begins
 * the transfer's next hop or the transfer is dropped. `active_` mirrors the map's size for other
 * threads.
 */
#include "platform/plugins/http/curl_engine.h"

#include <stdexcept>

namespace orvane::http {
namespace {

// Upper bound on one wait; tasks and socket activity wake the loop long before.
constexpr int kPollTimeoutMs = 1000;

CURLM* make_multi() {
  // libcurl's global setup must happen before any multi handle is made; the destructor pairs it
  // with curl_global_cleanup.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) throw std::runtime_error("libcurl could not create a multi handle");
  return multi;
}

}  // namespace

// thread_ is declared last, so the loop starts only once scope_, multi_ and the queue exist.
CurlEngine::CurlEngine(ScopeCheck scope)
    : scope_(std::move(scope)), multi_(make_multi()), thread_([this] { run(); }) {}

CurlEngine::~CurlEngine() {
  {
    std::lock_guard lock(tasks_mutex_);
    // Set under the same mutex `run` checks it with, so the loop sees it on its next turn.
    stopping_ = true;
  }
  // Cuts short a poll that could otherwise wait up to a second.
  curl_multi_wakeup(multi_);
  thread_.join();
  // After the join no other thread uses the map. Handles leave the multi handle before their
  // Transfers are destroyed.
  for (auto& [rid, transfer] : transfers_) curl_multi_remove_handle(multi_, transfer->handle());
  transfers_.clear();
  curl_multi_cleanup(multi_);
  curl_global_cleanup();
}

void CurlEngine::start(std::shared_ptr<FetchRequest> request, HttpRequest spec) {
  post([this, request = std::move(request), spec = std::move(spec)]() mutable {
    // A request closed before its task ran never opens a connection.
    if (request->closed()) return;  // cancelled before it ever started
    begin_hop(std::make_unique<Transfer>(std::move(request), std::move(spec), scope_));
  });
}

void CurlEngine::resume(uint64_t rid) {
  post([this, rid] {
    auto it = transfers_.find(rid);
    // An unknown id (already finished or aborted) is ignored.
    if (it != transfers_.end()) curl_easy_pause(it->second->handle(), CURLPAUSE_CONT);
  });
}

void CurlEngine::abort(uint64_t rid) {
  post([this, rid] {
    auto it = transfers_.find(rid);
    if (it == transfers_.end()) return;
    // The easy handle leaves the multi handle before forget destroys the Transfer that owns it.
    curl_multi_remove_handle(multi_, it->second->handle());
    forget(rid);
  });
}

void CurlEngine::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  // Interrupts curl_multi_poll so the task runs without waiting out the timeout.
  curl_multi_wakeup(multi_);
}

void CurlEngine::run() {
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      if (stopping_) return;
      // Tasks run outside the lock, so a task may post further work without deadlocking.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_finished();
    curl_multi_poll(multi_, nullptr, 0, kPollTimeoutMs, nullptr);
  }
}

void CurlEngine::begin_hop(std::unique_ptr<Transfer> transfer) {
  const uint64_t rid = transfer->rid();
  // A hop that cannot begin ends the transfer. On a first hop the transfer is not yet in the map,
  // so forget only refreshes the count.
  if (!transfer->begin_hop()) {
    forget(rid);
    return;
  }
  CURL* handle = transfer->handle();
  transfers_[rid] = std::move(transfer);
  // active_ is updated here, where the map changes, so other threads can read the count without
  // touching the map.
  active_ = transfers_.size();
  curl_multi_add_handle(multi_, handle);
}

void CurlEngine::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode result = message->data.result;
    Transfer* transfer = nullptr;
    // Relies on each easy handle's private pointer being its Transfer.
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &transfer);
    // The handle is removed before any next hop adds it again.
    curl_multi_remove_handle(multi_, handle);
    const uint64_t rid = transfer->rid();
    if (transfer->finish_hop(result)) {
      // extract keeps ownership while the map entry is released, so begin_hop can store it under
      // the same id.
      auto node = transfers_.extract(rid);
      begin_hop(std::move(node.mapped()));
    } else {
      forget(rid);
    }
  }
}

void CurlEngine::forget(uint64_t rid) {
  transfers_.erase(rid);
  active_ = transfers_.size();
}

}  // namespace orvane::http
