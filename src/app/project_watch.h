#pragma once

// Watch mode: a project checked again whenever `.tarven.yml` or a
// configured input changes on disk. Bursts of file events are coalesced
// (WatchDebounce), and a save that leaves every watched file's content as it
// was files no run. A check that fails is reported and the watch goes on.
// Shared by `tarven watch` and the server's watch of the open project; the
// gate check's state lock keeps it from interleaving with other checks.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gate_check.h"
#include "app/watch_debounce.h"
#include "app/watch_inputs.h"
#include "app/watch_run.h"

namespace tarven::util {
class FolderWatch;
}

namespace tarven::app {

struct WatchOptions {
  // Check once when the watch starts, before any change.
  bool check_at_start = true;
  std::string actor = "watch";
  std::chrono::milliseconds quiet = WATCH_QUIET_PERIOD;
  // Each check's outcome, on the watching thread.
  std::function<void(const WatchRun&)> on_run;
  // A save settled with every watched file's content unchanged: no check.
  std::function<void()> on_unchanged;
  // The files followed, when the watch starts and whenever they change.
  std::function<void(const WatchTargets&)> on_targets;
  // Asked at least every idle_poll while idle; true ends the watch.
  std::function<bool()> should_stop;
  std::chrono::milliseconds idle_poll{1000};
  // The check made per change; the gate check unless a test replaces it.
  std::function<GateCheckOutcome(const std::filesystem::path&,
                                 const GateCheckOptions&)>
      check;
};

class ProjectWatch {
 public:
  // Throws std::system_error when the system offers no file watching.
  explicit ProjectWatch(std::filesystem::path project_root,
                        WatchOptions options = {});
  ~ProjectWatch();

  // Follows the watched folders and reads the files' digests; changes from
  // here on are seen. run() does it when it has not been done.
  void prepare();

  // Watches until stop() is called or should_stop answers true.
  void run();

  // Ends run() soon; safe from any thread and from a signal handler.
  void stop() noexcept;

 private:
  void _follow(const WatchTargets& targets);
  void _check(const std::vector<std::string>& changed);
  void _report(WatchRun run, const std::vector<std::string>& changed);
  void _check_if_changed();
  std::vector<std::string> _names(
      const std::vector<std::filesystem::path>& files) const;

  std::filesystem::path project_root_;
  WatchOptions options_;
  std::unique_ptr<util::FolderWatch> folder_watch_;
  std::atomic<bool> stopped_{false};
  WatchTargets targets_;
  InputDigests last_;  // the digests the latest check (or the start) saw
  bool prepared_ = false;
  long long seq_ = 0;
};

}  // namespace tarven::app
