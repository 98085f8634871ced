#include "core/runtime.h"

#include <algorithm>

namespace orvane {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : keep_alive_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

unsigned Runtime::default_workers() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  keep_alive_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& worker : workers_) worker.join();
  blocking_.join();
}

}  // namespace orvane
