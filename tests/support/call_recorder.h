#pragma once
// Builds calls whose answers can be awaited from the test thread.
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "core/call.h"

namespace orvane::testing {

class PendingCall {
 public:
  PendingCall(std::string name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    future_ = promise->get_future();
    auto count = count_;
    call_.name = std::move(name);
    call_.args = std::move(args);
    call_.responder = Responder([promise, count](Answer answer) {
      ++*count;
      promise->set_value(std::move(answer));
    });
  }

  Call& call() { return call_; }

  Answer answer(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    if (future_.wait_for(timeout) != std::future_status::ready) {
      throw std::runtime_error("the call was never answered");
    }
    return future_.get();
  }
  bool answered_yet() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  int answer_count() const { return *count_; }

 private:
  Call call_{.name = {}, .args = {}, .body = {}, .headers = {}, .responder = Responder([](Answer) {})};
  std::future<Answer> future_;
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace orvane::testing
