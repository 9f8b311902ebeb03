#pragma once

// The inotify edge of watch mode: folders watched for entries that are
// created, written, renamed or removed. Folders, not files, are watched,
// since programs that save through a temporary file and a rename replace
// the file that a watch on the file itself would follow.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tarven::util {

struct FolderEvents {
  std::vector<std::filesystem::path> paths;  // folder / entry name, in order
  bool overflow = false;  // events were lost; anything may have changed
  bool woken = false;     // wake() was called
};

class FolderWatch {
 public:
  // Throws std::system_error when inotify is not available.
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches exactly these folders from now on. Returns the folders that
  // could not be watched (missing, not a folder, no access, no watches left).
  std::vector<std::filesystem::path> watch(
      const std::set<std::filesystem::path>& folders);

  // Waits up to timeout (nothing: without end) for events and returns them;
  // empty on time-out. Interrupted system calls are retried.
  FolderEvents wait(std::optional<std::chrono::milliseconds> timeout);

  // Ends the current or next wait() early, from any thread or from a signal
  // handler (it only writes to an event descriptor).
  void wake() const noexcept;

 private:
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::map<int, std::filesystem::path> folders_;  // by watch descriptor
};

}  // namespace tarven::util
