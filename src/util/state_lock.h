#pragma once

// The advisory lock of one project's state folder, .tarven/.lock, held by
// every operation that writes there, so that a terminal check and the desktop
// app's server working on one project never interleave their sequence
// numbers, identifiers, manifest writes or audit chain.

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

}  // namespace tarven::util
