#pragma once

// The advisory lock of one project's state folder, .tarven/.lock, held by
// every operation that writes there, so that a terminal check and the desktop
// app's server working on one project never interleave their sequence
// numbers, identifiers, manifest writes or audit chain.
//
// Readers do not take it: a check holds it for seconds, and most state files
// are replaced whole by a rename, so a reader sees the old file or the new
// one. The audit log is the exception, appended in place; its readers take a
// StateReadLock (shared) and the holder of the StateLock takes a
// StateWriteLock (exclusive) just around each append. Both are record locks
// on the first byte of the same file, apart from the StateLock's whole-file
// lock, and they work between threads of one process as between processes.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tarven::util {

inline constexpr const char* STATE_LOCK_FILE = ".lock";

class StateLock {
 public:
  // Blocks until this process holds the lock of tarven_dir/.lock; the folder
  // (not its parent) is created when missing. When another process holds it,
  // on_wait is told once before waiting. A thread that already holds the lock
  // of the same folder nests inside it instead of waiting for itself. When
  // the lock file cannot be made (a read-only or full state folder) nothing
  // is held and the operation goes on to meet the real error of its write.
  explicit StateLock(const std::filesystem::path& tarven_dir,
                     const std::function<void()>& on_wait = {});
  ~StateLock();
  StateLock(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  StateLock& operator=(StateLock&&) = delete;

  // True while the file lock is held (by this object or an outer one).
  bool held() const { return slot_ >= 0; }

  // The same number for every nested lock inside one outer acquisition and
  // a new one for each fresh acquisition (or each unheld attempt). A cache
  // read under another number may hold another process's old state.
  std::uint64_t generation() const { return generation_; }

 private:
  int slot_ = -1;
  std::uint64_t generation_ = 0;
};

class StateReadLock {
 public:
  // Waits while a writer is inside a StateWriteLock of tarven_dir, then
  // holds the shared lock until destroyed. Holds nothing (and creates
  // nothing) when the folder or its lock file does not exist, and when this
  // thread holds the folder's StateLock: it is then the writer itself.
  explicit StateReadLock(const std::filesystem::path& tarven_dir);
  ~StateReadLock();
  StateReadLock(const StateReadLock&) = delete;
  StateReadLock& operator=(const StateReadLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class StateWriteLock {
 public:
  // Waits for the readers inside a StateReadLock of tarven_dir, then keeps
  // new ones out until destroyed. Only the holder of the folder's StateLock
  // writes; without it nothing is held. Nests.
  explicit StateWriteLock(const std::filesystem::path& tarven_dir);
  ~StateWriteLock();
  StateWriteLock(const StateWriteLock&) = delete;
  StateWriteLock& operator=(const StateWriteLock&) = delete;

  bool held() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

}  // namespace tarven::util
