#pragma once

// Test helpers for the CI exports: a scored result with one finding per
// kind of entity, the delta against an earlier run that had one more
// finding, and a waiver on the error.

#include <string>

#include "config/loader.h"
#include "delta/finding_delta.h"
#include "models/canonical.h"
#include "verdict/composer.h"

namespace tarven::reporters::testing {

inline models::Violation coverage_u1() {
  return models::make_violation(
      {.check_id = "COVERAGE_GAP",
       .severity = models::Severity::ERROR,
       .entity_id = "U1",
       .message = "BOM component U1 (LDO) has no linked DFMEA entry",
       .recommended_action = "Add DFMEA entry for U1 (LDO)",
       .evidence = {{"bom_value", "LDO"}},
       .entity_type = "component",
       .issue_code = "no_fmea_coverage"});
}

inline models::Violation missing_cause_f7() {
  return models::make_violation(
      {.check_id = "MISSING_CAUSE",
       .severity = models::Severity::WARNING,
       .entity_id = "F-7",
       .message =
           "FMEA F-7: failure mode 'Open' has no failure cause documented",
       .recommended_action = "Add failure cause for F-7",
       .entity_type = "fmea_row",
       .issue_code = "no_failure_cause"});
}

inline models::Violation connection_u1_r4() {
  return models::make_violation(
      {.check_id = "CONNECTIVITY_GAP",
       .severity = models::Severity::WARNING,
       .entity_id = "U1\u2192R4",
       .message = "U1\u2192R4 (net: VOUT) not covered",
       .entity_type = "connection",
       .issue_code = "uncovered_connection"});
}

// The earlier run's finding that is gone now.
inline models::Violation orphan_c9() {
  return models::make_violation(
      {.check_id = "ORPHAN_FMEA",
       .severity = models::Severity::WARNING,
       .entity_id = "C9",
       .message = "FMEA references component C9 (in F-2) but it is not in BOM",
       .entity_type = "fmea_row",
       .issue_code = "orphan_reference"});
}

// U1 waived, F-7 and the connection as found; scored 79 / WARN.
inline models::GateResult current_result() {
  models::GateResult r;
  r.verdict = models::GateVerdict::WARN;
  r.score = 79;
  r.violations = {coverage_u1(), missing_cause_f7(), connection_u1_r4()};
  return r;
}

// Every check enabled but DUPLICATE_FAILURE_MODE.
inline config::Config sensor_config() {
  config::Config config;
  config.project.name = "Sensor node";
  config.project.project_id = "SN3";
  for (auto& [check_id, weight] : config.scoring.weights)
    if (check_id == "DUPLICATE_FAILURE_MODE") weight = 0;
  return config;
}

// Earlier: U1 and C9. Now: U1, F-7 and the connection.
inline delta::DeltaResult sensor_delta() {
  const models::GateResult now = current_result();
  return delta::compute_delta({coverage_u1(), orphan_c9()}, now.violations,
                              {.base_run_id = "run-20260301-080000-aaaaaa",
                               .current_run_id = "run-20260302-080000-bbbbbb"});
}

inline verdict::AppliedWaiverDetail waiver_on_u1() {
  return {.waiver_id = "W-2026-001",
          .finding_key = coverage_u1().finding_key,
          .check_id = "COVERAGE_GAP",
          .entity_id = "U1",
          .rationale = "Covered by the supplier's FMEA",
          .approved_by = "A. Quality",
          .expires_at = "2026-12-31T00:00:00+00:00"};
}

}  // namespace tarven::reporters::testing
