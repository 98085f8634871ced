#include "core/runtime.h"

#include <algorithm>

namespace orvane {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : keep_alive_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  stop();
  mailbox_->close();
}

void Runtime::Mailbox::set_aside(std::shared_ptr<void> work) {
  // Reachable for as long as the process lives, and never freed.
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(work));
}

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
  std::vector<LastingThread> lasting;
  {
    std::lock_guard lock(lasting_mutex_);
    lasting.swap(lasting_);
  }
  for (auto& entry : lasting) entry.thread.join();
}

void Runtime::start_lasting(std::function<void()> job) {
  std::lock_guard lock(lasting_mutex_);
  if (stopping_) return;  // abandoned, as work still queued on the pool is
  // Threads that have ended are joined here, so finished ones never pile up.
  std::erase_if(lasting_, [](LastingThread& entry) {
    if (!entry.done->load()) return false;
    entry.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  lasting_.push_back({std::thread([job = std::move(job), done] {
                        job();
                        done->store(true);
                      }),
                      done});
}

}  // namespace orvane
