#include "adapters/worker_pool.h"

#include <algorithm>

namespace tarven::adapters {

unsigned helper_threads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors <= 2 ? 0 : std::min(4u, processors - 2);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::_push(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // A thread more only when none is waiting for work.
  if (idle_ == 0 && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { _work(); });
    } catch (...) {
      // With no thread to run it the job would never finish.
      if (threads_.empty()) {
        jobs_.pop_back();
        throw;
      }
    }
    return;
  }
  lock.unlock();
  ready_.notify_one();
}

void WorkerPool::_work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace tarven::adapters
