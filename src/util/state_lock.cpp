#include "util/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "util/log.h"

namespace tarven::util {
namespace fs = std::filesystem;
namespace {

const Logger& log() {
  static const Logger logger = get_logger("tarven.util.state_lock");
  return logger;
}

// One entry per lock file this thread holds. flock locks belong to an open
// file description, so a second descriptor of the same file in the same
// thread would wait for the first for ever: nested locks reuse the entry.
// The file is known by device and inode, so a symlinked project path names
// the same lock.
struct Held {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  int depth = 0;
  std::uint64_t generation = 0;
  int write_depth = 0;  // StateWriteLocks inside this holding
};

thread_local std::vector<Held> held_locks;
std::atomic<std::uint64_t> last_generation{0};

std::uint64_t next_generation() { return ++last_generation; }

// Never through a symbolic link (it could create a file anywhere) and never
// waiting on a named pipe; anything but a regular file is no lock file.
int open_lock_file(const fs::path& file) {
  constexpr int SAFE = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | SAFE, 0600);
  // A lock file left by a user who may write nothing else is still lockable.
  if (fd < 0 && (errno == EACCES || errno == EROFS))
    fd = ::open(file.c_str(), O_RDONLY | SAFE);
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int flock_retrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Record locks of the open file description (not of the process), so that
// threads with descriptors of their own exclude each other; they are apart
// from the flock of the StateLock on the same file.
int record_lock(int fd, short type) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLKW, &region);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The entry of the lock this thread holds on tarven_dir, or -1.
int held_slot(const fs::path& tarven_dir) {
  if (held_locks.empty()) return -1;
  struct stat st {};
  if (::lstat((tarven_dir / STATE_LOCK_FILE).c_str(), &st) != 0) return -1;
  for (std::size_t i = 0; i < held_locks.size(); ++i) {
    const Held& h = held_locks[i];
    if (h.fd >= 0 && h.dev == st.st_dev && h.ino == st.st_ino)
      return static_cast<int>(i);
  }
  return -1;
}

int free_slot() {
  for (std::size_t i = 0; i < held_locks.size(); ++i)
    if (held_locks[i].fd < 0) return static_cast<int>(i);
  held_locks.emplace_back();
  return static_cast<int>(held_locks.size() - 1);
}

}  // namespace

StateLock::StateLock(const fs::path& tarven_dir,
                     const std::function<void()>& on_wait) {
  // A state folder that is a symbolic link is not ours to lock or to create
  // files in; the operation's own write refuses it with a clear error.
  struct stat dir_info {};
  if (::lstat(tarven_dir.c_str(), &dir_info) == 0 && !S_ISDIR(dir_info.st_mode)) {
    generation_ = next_generation();
    return;
  }
  std::error_code ec;
  fs::create_directory(tarven_dir, ec);  // A missing parent is left missing.
  const fs::path file = tarven_dir / STATE_LOCK_FILE;
  const int fd = open_lock_file(file);
  if (fd < 0) {
    log().warning("Cannot open state lock " + file.string() + ": " +
                  std::strerror(errno) + "; going on without it");
    generation_ = next_generation();
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    generation_ = next_generation();
    return;
  }
  for (std::size_t i = 0; i < held_locks.size(); ++i) {
    Held& h = held_locks[i];
    if (h.fd >= 0 && h.dev == st.st_dev && h.ino == st.st_ino) {
      ::close(fd);
      ++h.depth;
      slot_ = static_cast<int>(i);
      generation_ = h.generation;
      return;
    }
  }
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      log().info("Waiting for another process working on " +
                 tarven_dir.string());
      if (on_wait) on_wait();
    }
    if (flock_retrying(fd, LOCK_EX) != 0) {
      log().warning("Cannot lock " + file.string() + ": " +
                    std::strerror(errno) + "; going on without it");
      ::close(fd);
      generation_ = next_generation();
      return;
    }
  }
  slot_ = free_slot();
  generation_ = next_generation();
  held_locks[slot_] = Held{.dev = st.st_dev,
                           .ino = st.st_ino,
                           .fd = fd,
                           .depth = 1,
                           .generation = generation_};
}

StateReadLock::StateReadLock(const fs::path& tarven_dir) {
  if (held_slot(tarven_dir) >= 0) return;
  const fs::path file = tarven_dir / STATE_LOCK_FILE;
  const int fd =
      ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;  // no writer has ever been here
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      record_lock(fd, F_RDLCK) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

StateReadLock::~StateReadLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the record lock
}

StateWriteLock::StateWriteLock(const fs::path& tarven_dir) {
  const int slot = held_slot(tarven_dir);
  if (slot < 0) return;
  Held& h = held_locks[slot];
  if (h.write_depth == 0 && record_lock(h.fd, F_WRLCK) != 0) {
    // A lock file opened read-only (left by another user) takes no write
    // lock; the StateLock still keeps other writers out.
    log().warning(std::string("Cannot lock the state folder for writing: ") +
                  std::strerror(errno) + "; going on without it");
    return;
  }
  ++h.write_depth;
  slot_ = slot;
}

StateWriteLock::~StateWriteLock() {
  if (slot_ < 0) return;
  Held& h = held_locks[slot_];
  if (--h.write_depth == 0) record_lock(h.fd, F_UNLCK);
}

StateLock::StateLock(StateLock&& other) noexcept
    : slot_(other.slot_), generation_(other.generation_) {
  other.slot_ = -1;
}

StateLock::~StateLock() {
  if (slot_ < 0) return;
  Held& h = held_locks[slot_];
  if (--h.depth > 0) return;
  // Closing the last descriptor releases the flock.
  ::close(h.fd);
  h.fd = -1;
}

}  // namespace tarven::util
