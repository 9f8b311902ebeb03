/*
 * Threads share one deque under a mutex and sleep on a condition variable until a job or a stop
 * arrives.
 */
#include "api/work_queue.h"

namespace tarven::api {

void WorkQueue::start(int threads) {
  std::lock_guard lock(mutex_);
  stopping_ = false;
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { _work(); });
}

void WorkQueue::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkQueue::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void WorkQueue::_work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tested after the wait, so on a stop the threads still drain the queue and leave only once
      // it is empty.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so pushes and other threads go on meanwhile.
    job();
  }
}

}  // namespace tarven::api
