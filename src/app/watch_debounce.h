#pragma once

// Turns the burst of file events that one save makes into one check. A
// spreadsheet program or KiCad saves through temporary files and renames, so
// one save touches the watched name several times within milliseconds; a
// check is due only once the watched files have been quiet for a while.

#include <chrono>
#include <optional>

namespace tarven::app {

using WatchTime = std::chrono::steady_clock::time_point;

// How long the inputs must stay quiet after a change before it is checked.
inline constexpr std::chrono::milliseconds WATCH_QUIET_PERIOD{500};

class WatchDebounce {
 public:
  explicit WatchDebounce(std::chrono::milliseconds quiet = WATCH_QUIET_PERIOD)
      : quiet_(quiet) {}

  // A watched file changed at `at`; a change before the quiet period ended
  // moves the due time on.
  void note_change(WatchTime at);

  // When the pending change falls due; nothing when no change is pending.
  std::optional<WatchTime> due() const;

  // True, once, when a change is pending and `now` has reached its due time;
  // the change is then no longer pending.
  bool take_due(WatchTime now);

 private:
  std::chrono::milliseconds quiet_;
  std::optional<WatchTime> last_change_;
};

}  // namespace tarven::app
