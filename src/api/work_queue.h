#pragma once

// Jobs run in arrival order by a fixed set of threads.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarven::api {

class WorkQueue {
 public:
  WorkQueue() = default;
  ~WorkQueue() { stop_and_join(); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void start(int threads);
  void push(std::function<void()> job);
  // Runs the jobs already queued, then ends the threads.
  void stop_and_join();

 private:
  void _work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarven::api
