#include "util/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"

namespace tarven::util {
namespace {
namespace fs = std::filesystem;

// Whether a descriptor of its own (as another process has) gets the lock.
bool lockable_from_outside(const fs::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return got;
}

class StateLockTest : public ::testing::Test {
 protected:
  fs::path state_dir() const { return dir_.path() / ".tarven"; }
  fs::path lock_file() const { return state_dir() / STATE_LOCK_FILE; }
  testing::TempDir dir_;
};

TEST_F(StateLockTest, HoldsTheFileUntilTheOutermostLockEnds) {
  {
    const StateLock outer(state_dir());
    ASSERT_TRUE(outer.held());
    EXPECT_TRUE(fs::exists(lock_file()));
    EXPECT_FALSE(lockable_from_outside(lock_file()));
    {
      // A nested operation (a service calling a store) does not wait for
      // its own caller, and shares its caller's generation.
      const StateLock inner(state_dir());
      EXPECT_TRUE(inner.held());
      EXPECT_EQ(outer.generation(), inner.generation());
    }
    EXPECT_FALSE(lockable_from_outside(lock_file()));
  }
  EXPECT_TRUE(lockable_from_outside(lock_file()));
}

TEST_F(StateLockTest, EveryFreshHoldingHasItsOwnGeneration) {
  std::uint64_t first = 0;
  {
    const StateLock lock(state_dir());
    first = lock.generation();
  }
  const StateLock again(state_dir());
  EXPECT_NE(first, again.generation());
}

TEST_F(StateLockTest, SymlinkedFolderNestsInsteadOfWaitingForItself) {
  fs::create_directories(state_dir());
  fs::create_directory_symlink(dir_.path(), dir_.path() / "link");
  const StateLock outer(state_dir());
  const StateLock inner(dir_.path() / "link" / ".tarven");
  EXPECT_EQ(outer.generation(), inner.generation());
}

TEST_F(StateLockTest, SecondHolderWaitsAndIsToldSo) {
  std::atomic<bool> told{false};
  std::atomic<bool> acquired{false};
  std::thread other;
  {
    const StateLock mine(state_dir());
    other = std::thread([&] {
      const StateLock theirs(state_dir(), [&] { told = true; });
      acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired);
  }
  other.join();
  EXPECT_TRUE(told);
  EXPECT_TRUE(acquired);
}

// Readers run beside the holder of the lock and wait only while it writes;
// it waits for the readers inside before it writes.
TEST_F(StateLockTest, ReadersWaitOnlyForTheWritingItself) {
  using namespace std::chrono_literals;
  const StateLock holder(state_dir());
  EXPECT_FALSE(StateReadLock(state_dir()).held());  // the holder reads freely

  std::atomic<bool> reading{false}, stop_reading{false};
  std::thread reader([&] {
    const StateReadLock lock(state_dir());
    EXPECT_TRUE(lock.held());
    reading = true;
    while (!stop_reading) std::this_thread::sleep_for(1ms);
  });
  for (int i = 0; i < 5000 && !reading; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(reading);  // not kept out by the holder

  std::atomic<bool> writing{false};
  std::thread ender([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(writing);  // the write waits for the reader inside
    stop_reading = true;
  });
  std::atomic<bool> late_read{false};
  std::thread late;
  {
    const StateWriteLock write(state_dir());
    EXPECT_TRUE(write.held());
    writing = true;
    ender.join();
    reader.join();
    EXPECT_TRUE(StateWriteLock(state_dir()).held());  // nests
    late = std::thread([&] {
      const StateReadLock lock(state_dir());
      late_read = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(late_read);  // a new reader waits while the holder writes
  }
  late.join();
  EXPECT_TRUE(late_read);
}

TEST_F(StateLockTest, WritingNeedsTheLock) {
  fs::create_directories(state_dir());
  EXPECT_FALSE(StateWriteLock(state_dir()).held());
}

TEST_F(StateLockTest, MissingProjectFolderIsNeitherCreatedNorLocked) {
  log_silence(true);
  const fs::path missing = dir_.path() / "gone" / ".tarven";
  const StateLock first(missing);
  const StateLock second(missing);
  log_silence(false);
  EXPECT_FALSE(first.held());
  EXPECT_FALSE(fs::exists(dir_.path() / "gone"));
  // Nothing held: no cache may be trusted across the two.
  EXPECT_NE(first.generation(), second.generation());
}

}  // namespace
}  // namespace tarven::util
