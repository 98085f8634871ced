#pragma once
// Runs every fetch of the plug-in on one thread of its own around a libcurl multi handle, so no
// transfer ever blocks the UI thread or a runtime thread, however long it waits for the page to
// read. Other threads hand it work through a task queue and wake it.
#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/plugins/http/fetch_request.h"
#include "platform/plugins/http/http_request.h"
#include "platform/plugins/http/transfer.h"
#include "platform/plugins/http/url_gate.h"

namespace orvane::http {

class CurlEngine {
 public:
  // `scope` judges every redirect hop before the engine connects to it.
  explicit CurlEngine(ScopeCheck scope);
  // Drops every transfer still running and joins the thread.
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Sends `spec`, whose first address has already passed the gate, and feeds `request`.
  void start(std::shared_ptr<FetchRequest> request, HttpRequest spec);
  // Continues a transfer that paused because the page had not read its body.
  void resume(uint64_t rid);
  // Stops a transfer at whatever stage it is and frees its connection.
  void abort(uint64_t rid);

  size_t active_transfers() const { return active_.load(); }

 private:
  void post(std::function<void()> task);
  void run();
  void begin_hop(std::unique_ptr<Transfer> transfer);
  void collect_finished();
  void forget(uint64_t rid);

  ScopeCheck scope_;
  CURLM* multi_;
  std::mutex tasks_mutex_;
  std::vector<std::function<void()>> tasks_;
  bool stopping_ = false;                                              // guarded by tasks_mutex_
  std::unordered_map<uint64_t, std::unique_ptr<Transfer>> transfers_;  // engine thread only
  std::atomic<size_t> active_{0};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace orvane::http
