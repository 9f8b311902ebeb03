#pragma once

// Test helpers for the CI exports: a scored result with one finding per
// kind of entity, the delta against an earlier run that had one more
// finding, and a waiver on the error.

#include <string>
#include <vector>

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

// Texts an export must carry exactly: control characters and an escape
// sequence, markup characters and quotes, tab and line breaks, non-ASCII,
// DEL, NUL and bytes that are not UTF-8.
inline std::vector<std::string> tricky_texts() {
  return {"esc \x1b[31m red \x01\x1f",
          "markup <b a=\"1\">&amp;</b> 'q' > end",
          "tab\t nl\n cr\r crlf\r\n",
          "Pr\u00fcfung \u2192 \u03a9 \U0001F600 \uFFFF",
          "del \x7f and nul " + std::string(1, '\0') + " inside",
          "bad \xFF\xFE, cut \xE2\x82, lone \x80",
          ""};
}

// One finding per tricky text, each text in every field an export writes,
// then plain findings up to count; errors and warnings alternate.
inline models::GateResult tricky_result(int count) {
  models::GateResult r;
  r.verdict = models::GateVerdict::FAIL;
  r.score = 12;
  const std::vector<std::string> texts = tricky_texts();
  const char* checks[] = {"COVERAGE_GAP", "MISSING_CAUSE", "CONNECTIVITY_GAP",
                          "ORPHAN_FMEA"};
  const char* types[] = {"component", "fmea_row", "connection", ""};
  for (int i = 0; i < count; ++i) {
    const bool tricky = i < static_cast<int>(texts.size());
    const std::string text = tricky ? texts[i] : "R" + std::to_string(i);
    Json evidence = Json::object();
    if (i % 3 != 2) evidence = {{"value", text}, {"pins", {text, i}}};
    r.violations.push_back(models::make_violation(
        {.check_id = checks[i % 4],
         .severity =
             i % 2 == 0 ? models::Severity::ERROR : models::Severity::WARNING,
         .entity_id = i % 7 == 6 ? "" : text,
         .message = "finding " + std::to_string(i) + ": " + text,
         .recommended_action = i % 5 == 4 ? "" : "fix " + text,
         .evidence = evidence,
         .entity_type = types[i % 4],
         .issue_code = "code_" + std::to_string(i % 4),
         .location_hint = i % 2 == 0 ? text : ""}));
  }
  return r;
}

// Half of the findings were there before, beside one that is gone now; the
// first finding is waived with tricky texts, the third without expiry.
struct TrickyExport {
  models::GateResult result = tricky_result(40);
  delta::DeltaResult delta;
  std::vector<verdict::AppliedWaiverDetail> waivers;
  config::Config config;
};

inline TrickyExport tricky_export() {
  TrickyExport x;
  std::vector<models::Violation> before = {orphan_c9()};
  for (std::size_t i = 0; i < x.result.violations.size(); i += 2)
    before.push_back(x.result.violations[i]);
  x.delta =
      delta::compute_delta(before, x.result.violations,
                           {.base_run_id = "run-20260301-080000-aaaaaa",
                            .current_run_id = "run-20260302-080000-bbbbbb"});
  const std::vector<std::string> texts = tricky_texts();
  for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    const models::Violation& v = x.result.violations[i];
    x.waivers.push_back(
        {.waiver_id = "W-2026-00" + std::to_string(i + 1),
         .finding_key = v.finding_key,
         .check_id = v.check_id,
         .entity_id = v.entity_id,
         .rationale = texts[i + 1],
         .approved_by = texts[i + 3],
         .expires_at =
             i == 0 ? std::optional<std::string>("2026-12-31") : std::nullopt,
         .scope = i == 0 ? "entity" : "baseline"});
  }
  x.config = sensor_config();
  x.config.project.name = texts[3];
  return x;
}

}  // namespace tarven::reporters::testing
