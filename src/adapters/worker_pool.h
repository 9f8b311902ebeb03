#pragma once

// Helper threads for one reading: a reader hands them jobs and takes the
// results through futures. Threads start on first use, one per job until
// the pool is full, so a reading that submits nothing starts none, and they
// are reused for every later job instead of one new thread each.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarven::adapters {

// Helpers a reading may start beside its own thread: two fewer than the
// processors, at most four; none on a machine of two processors or fewer.
unsigned helper_threads();

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) : max_threads_(threads) {}
  // Runs every job already submitted, then joins the threads: what the jobs
  // refer to must outlive the pool.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The job's result, or the exception it threw, through the future.
  // REQUIRES: the pool was made with at least one thread.
  template <typename Fn>
  auto submit(Fn fn) -> std::future<decltype(fn())> {
    using Result = decltype(fn());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
    auto future = task->get_future();
    _push([task] { (*task)(); });
    return future;
  }

 private:
  void _push(std::function<void()> job);
  void _work();

  unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool closing_ = false;
};

}  // namespace tarven::adapters
