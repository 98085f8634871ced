#include "upload/connection_pool.h"

#include <curl/curl.h>

#include "core/command_error.h"

namespace orvane {

ConnectionPool::~ConnectionPool() {
  for (CURL* easy : kept_) curl_easy_cleanup(easy);
}

ConnectionPool::Lease ConnectionPool::take() {
  CURL* easy = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      easy = kept_.back();
      kept_.pop_back();
    }
  }
  if (easy == nullptr) easy = curl_easy_init();
  if (easy == nullptr) throw CommandError("HTTP istemcisi oluşturulamadı");
  return Lease(*this, easy);
}

void ConnectionPool::give_back(CURL* easy) {
  // Drops the last send's options (they point into its stack); the connections stay open.
  curl_easy_reset(easy);
  {
    std::lock_guard lock(mutex_);
    if (kept_.size() < kMostKept) {
      kept_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

}  // namespace orvane
