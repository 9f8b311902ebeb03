#include "app/watch_debounce.h"

namespace tarven::app {

void WatchDebounce::note_change(WatchTime at) {
  // Events are read in batches, so a later batch may carry an earlier time
  // than one already seen; the latest change is the one that counts.
  if (!last_change_ || at > *last_change_) last_change_ = at;
}

std::optional<WatchTime> WatchDebounce::due() const {
  if (!last_change_) return std::nullopt;
  return *last_change_ + quiet_;
}

bool WatchDebounce::take_due(WatchTime now) {
  const auto when = due();
  if (!when || now < *when) return false;
  last_change_.reset();
  return true;
}

}  // namespace tarven::app
