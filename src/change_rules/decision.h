#pragma once

// The change-based checker's verdict: decided from the severities of the
// rules that fired alone, without a score.

#include <vector>

#include "models/canonical.h"
#include "util/time.h"

namespace tarven::change_rules {

inline constexpr const char* CHANGE_CHECK_VERSION = "0.1.0";

// FAIL with any error, else WARN with any warning, else PASS. The result
// holds the errors and warnings in input order, the diff events as its diff
// summary and metadata {version, timestamp, total_diff_events, total_errors,
// total_warnings}; score and the other fields keep their defaults.
models::GateResult decide(const std::vector<models::RuleResult>& rule_results,
                          const std::vector<models::DiffEvent>& diff_events,
                          const util::Clock& clock = util::system_clock());

}  // namespace tarven::change_rules
