#include "adapters/worker_pool.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarven::adapters {
namespace {

TEST(WorkerPool, HandsBackResultsAndFailuresInTheirFutures) {
  WorkerPool pool(2);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 50; ++i) {
    results.push_back(pool.submit([i] {
      if (i == 7) throw std::runtime_error("job 7 failed");
      return i * i;
    }));
  }
  for (int i = 0; i < 50; ++i) {
    if (i == 7) {
      EXPECT_THROW(results[i].get(), std::runtime_error);
    } else {
      EXPECT_EQ(i * i, results[i].get());
    }
  }
}

// Jobs nobody waits for still run before the pool is gone, since they may
// use what their submitter owns.
TEST(WorkerPool, FinishesEveryJobBeforeItGoes) {
  std::atomic<int> done = 0;
  {
    WorkerPool pool(3);
    for (int i = 0; i < 100; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(100, done.load());
}

}  // namespace
}  // namespace tarven::adapters
