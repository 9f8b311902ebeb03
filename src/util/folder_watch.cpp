#include "util/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace tarven::util {
namespace fs = std::filesystem;
namespace {

// Writes in place (modify, close) and saves through other names (create,
// rename in or out, delete) are all changes of the entry they name.
constexpr std::uint32_t ENTRY_EVENTS = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE |
                                       IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_ATTRIB;

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

FolderWatch::FolderWatch() {
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) throw_errno("cannot start watching files (inotify)");
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    const int saved = errno;
    ::close(inotify_fd_);
    errno = saved;
    throw_errno("cannot start watching files (eventfd)");
  }
}

FolderWatch::~FolderWatch() {
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

std::vector<fs::path> FolderWatch::watch(const std::set<fs::path>& folders) {
  for (const auto& [wd, folder] : folders_)
    ::inotify_rm_watch(inotify_fd_, wd);  // a removed folder's watch is gone
  folders_.clear();
  std::vector<fs::path> refused;
  for (const fs::path& folder : folders) {
    const int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(),
                                       ENTRY_EVENTS | IN_ONLYDIR);
    if (wd < 0) {
      refused.push_back(folder);
      continue;
    }
    // Two names of one folder (a link) share a descriptor; either will do.
    folders_.emplace(wd, folder);
  }
  return refused;
}

FolderEvents FolderWatch::wait(std::optional<std::chrono::milliseconds> timeout) {
  FolderEvents out;
  pollfd fds[2] = {{.fd = inotify_fd_, .events = POLLIN, .revents = 0},
                   {.fd = wake_fd_, .events = POLLIN, .revents = 0}};
  const int ms =
      timeout ? static_cast<int>(std::max<long long>(0, timeout->count())) : -1;
  int ready;
  do {
    ready = ::poll(fds, 2, ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw_errno("cannot wait for file changes");
  if (fds[1].revents & POLLIN) {
    std::uint64_t count = 0;
    if (::read(wake_fd_, &count, sizeof count) < 0) {
      // Another reader took the count first; the wake was still seen.
    }
    out.woken = true;
  }
  if (!(fds[0].revents & POLLIN)) return out;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: the queue is drained
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        out.overflow = true;
        continue;
      }
      auto folder = folders_.find(event->wd);
      if (folder == folders_.end() || event->len == 0) continue;
      out.paths.push_back(folder->second / std::string(event->name));
    }
  }
  return out;
}

void FolderWatch::wake() const noexcept {
  const std::uint64_t one = 1;
  // Async-signal-safe; a full counter has already woken the waiter.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace tarven::util
