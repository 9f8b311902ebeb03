#pragma once

// Test helpers: runs filed through the real state store on a clock that moves
// one second per run, so that run ids and timestamps are distinct and ordered.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "models/canonical.h"
#include "state/store.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::testing {

inline models::Violation finding(const std::string& entity,
                                 const std::string& check = "COVERAGE_GAP") {
  return models::make_violation({.check_id = check,
                                 .entity_id = entity,
                                 .message = "No FMEA row for " + entity,
                                 .entity_type = "component",
                                 .issue_code = "NO_FMEA"});
}

// A stored-shape artifact holding the violations.
inline Json run_artifact(const std::vector<models::Violation>& violations,
                         long long score = 90) {
  Json list = Json::array();
  for (const models::Violation& v : violations) {
    list.push_back({{"check_id", v.check_id},
                    {"severity", models::to_string(v.severity)},
                    {"entity_id", v.entity_id},
                    {"message", v.message},
                    {"recommended_action", v.recommended_action},
                    {"evidence", v.evidence},
                    {"entity_type", v.entity_type},
                    {"issue_code", v.issue_code},
                    {"location_hint", v.location_hint},
                    {"finding_key", v.finding_key}});
  }
  Json a = Json::object();
  a["schema_version"] = "0.4";
  a["run_id"] = "run-provisional";
  a["timestamp"] = "provisional";
  a["tool_version"] = "0.4.0";
  a["project"] = {{"name", "board"},
                  {"project_id", "P-1"},
                  {"baseline_id", nullptr},
                  {"change_id", nullptr}};
  a["scoring"] = {{"score", score}};
  a["violations"] = list;
  a["gate_verdict"] = {{"verdict", score >= 85 ? "PASS" : "FAIL"}};
  a["score"] = score;
  return a;
}

// Files runs in order, each one second after the one before.
class RunFiler {
 public:
  explicit RunFiler(std::filesystem::path project_root)
      : project_root_(std::move(project_root)) {}

  // Files a run under the baseline of its inputs (every run has the same
  // ones), or under baseline_id when given; returns the run id.
  std::string file(const std::vector<models::Violation>& violations,
                   long long score = 90, const std::string& baseline_id = "") {
    now_ += std::chrono::seconds(1);
    state::StateStore store(project_root_, util::fixed_clock(now_));
    models::TextMap hashes;
    hashes["bom"] = std::string(64, 'b');
    const std::string baseline =
        store.resolve_baseline({.explicit_id = baseline_id,
                                .project_id = "P-1",
                                .input_hashes = hashes});
    Json artifact = run_artifact(violations, score);
    return store.save_run(
        artifact,
        {.project_id = "P-1", .baseline_id = baseline, .input_hashes = hashes});
  }

 private:
  std::filesystem::path project_root_;
  util::TimePoint now_ = util::from_utc_parts(
      {.year = 2026, .month = 3, .day = 25, .hour = 7, .minute = 30});
};

}  // namespace tarven::testing
