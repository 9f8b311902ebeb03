#pragma once

// The server's watch of the project open in the UI: at most one project at
// a time, on a thread of its own, with the checks it made kept for the page
// to fetch. The page renews a lease with every fetch; a window that was
// closed stops fetching, and the watch ends when its lease runs out.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/project_watch.h"
#include "util/json.h"

namespace tarven::app {

struct WatchStatus {
  std::string project_root;
  bool watching = false;
  std::vector<std::string> files;  // followed, relative to the project
  std::string config_error;        // "" when .tarven.yml was read
  long long last_seq = 0;          // seq of the latest check, 0 for none
  std::vector<WatchRun> runs;      // the checks asked for, oldest first

  // Keys: project_root, watching, files, config_error (text or null),
  // last_seq, runs.
  Json to_dict() const;
};

struct WatchSessionOptions {
  std::chrono::milliseconds lease{30000};
  std::size_t kept_runs = 50;
  std::chrono::milliseconds quiet = WATCH_QUIET_PERIOD;
  // As WatchOptions::check; the gate check unless a test replaces it.
  decltype(WatchOptions::check) check;
};

class WatchSession {
 public:
  explicit WatchSession(WatchSessionOptions options = {});
  ~WatchSession();
  WatchSession(const WatchSession&) = delete;
  WatchSession& operator=(const WatchSession&) = delete;

  // Watches project_root, ending a watch of any other project; a running
  // watch of the same project goes on. No check is made until an input
  // changes. Throws std::system_error when file watching is unavailable.
  WatchStatus start(const std::filesystem::path& project_root);

  // Ends the watch of project_root (of any project when it is empty).
  WatchStatus stop(const std::filesystem::path& project_root);

  // The state of the watch of project_root with the checks after
  // after_seq; renews the lease when that project is watched.
  WatchStatus poll(const std::filesystem::path& project_root,
                   long long after_seq);

 private:
  struct Running;
  // The watch ended, or its lease ran out and it is ending.
  static bool _lapsed(const Running& r);
  void _end_locked(std::unique_lock<std::mutex>& lock);
  WatchStatus _status_locked(const std::filesystem::path& project_root,
                             long long after_seq) const;

  WatchSessionOptions options_;
  // Starting and stopping one after another: ending a watch lets go of
  // mutex_ while its thread finishes.
  std::mutex control_mutex_;
  mutable std::mutex mutex_;
  std::unique_ptr<Running> running_;
  std::deque<WatchRun> runs_;  // of the current or last watched project
  std::filesystem::path runs_project_;
  long long seq_ = 0;  // across watches, so a page never misses a check
};

}  // namespace tarven::app
