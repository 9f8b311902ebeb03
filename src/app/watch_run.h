#pragma once

// One check made by a watch, as the terminal prints it and the UI shows it:
// what was decided and which findings came or went against the run before.

#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tarven::app {

struct GateCheckOutcome;

struct WatchFinding {
  std::string finding_key;
  std::string check_id;
  std::string severity;
  std::string entity_id;
  std::string message;
  bool operator==(const WatchFinding&) const = default;
};

struct WatchRun {
  long long seq = 0;      // 1 for the watch's first check, then one up
  std::string timestamp;  // when the check ended, UTC ISO 8601
  // The watched files whose content changed, as named for the user; empty
  // for the check made when the watch started.
  std::vector<std::string> changed;
  std::string run_id;   // "" when the check failed
  std::string verdict;  // the gate's decided verdict
  std::string score_verdict;
  long long score = 0;
  long long violations_count = 0;
  bool compared = false;  // there was an earlier run to compare with
  std::vector<WatchFinding> new_findings;
  std::vector<WatchFinding> resolved_findings;
  std::string error;  // why the check failed, "" when it ran
  // No check was made: the latest filed run (run_id) had already checked
  // these very inputs, filed by another watch or check.
  bool already_filed = false;

  Json to_dict() const;
  bool operator==(const WatchRun&) const = default;
};

// The run's fields from a finished check (seq, timestamp and changed are
// left to the caller).
WatchRun watch_run_from(const GateCheckOutcome& outcome);

// "run-... FAIL  score 42  3 new, 1 resolved" or "check failed: ...": the one
// line the terminal prints per check, without the time of day.
std::string format_watch_line(const WatchRun& run);

}  // namespace tarven::app
