#include "db/session_threads.h"

namespace orvane::db {

SessionThreads::SessionThreads(size_t count) : count_(count), queue_(std::make_shared<Queue>()) {}

SessionThreads::~SessionThreads() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  std::lock_guard lock(threads_mutex_);
  for (std::thread& thread : threads_) {
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
  }
}

void SessionThreads::post(std::function<void()> job) {
  // Everything happens under the lock: once it is released a thread may run the job, and the job
  // may be what ends this object.
  // A thread is added while more jobs wait than idle threads can take: an idle thread that was
  // notified but has not woken yet still counts as idle, so counting idle threads alone would
  // leave a burst of jobs to that one thread.
  std::lock_guard lock(queue_->mutex);
  queue_->jobs.push_back(std::move(job));
  if (queue_->jobs.size() > queue_->idle) {
    std::lock_guard threads_lock(threads_mutex_);
    if (threads_.size() < count_) threads_.emplace_back(serve, queue_);
  }
  queue_->ready.notify_one();
}

void SessionThreads::serve(std::shared_ptr<Queue> queue) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    ++queue->idle;
    queue->ready.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
    --queue->idle;
    if (queue->jobs.empty()) return;  // stopping
    std::function<void()> job = std::move(queue->jobs.front());
    queue->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released before the thread waits again
    lock.lock();
  }
}

}  // namespace orvane::db
