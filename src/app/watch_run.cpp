/*
 * Condenses a finished gate check into the record a watch keeps, and renders that record as JSON
 * or as one terminal line. watch_run_from copies the verdicts, the score and, given an earlier
 * run, the findings that came or went. Both renderings take a non-empty error as the sign that
 * there is no result, so a check that ran must leave it empty.
 */
#include "app/watch_run.h"

#include "app/gate_check.h"
#include "models/canonical.h"

namespace tarven::app {
namespace {

// Prefers the current run's violation and falls back to the previous one, which serves a finding
// that is gone from the current run. With neither, only the key is set.
WatchFinding finding_of(const delta::FindingDelta& delta) {
  const auto& violation = delta.current ? delta.current : delta.previous;
  WatchFinding out{.finding_key = delta.finding_key};
  if (violation) {
    out.check_id = violation->check_id;
    out.severity = models::to_string(violation->severity);
    out.entity_id = violation->entity_id;
    out.message = violation->message;
  }
  return out;
}

std::vector<WatchFinding> findings_of(
    const std::vector<delta::FindingDelta>& list) {
  std::vector<WatchFinding> out;
  out.reserve(list.size());
  for (const auto& delta : list) out.push_back(finding_of(delta));
  return out;
}

Json findings_json(const std::vector<WatchFinding>& list) {
  Json out = Json::array();
  for (const WatchFinding& f : list)
    out.push_back(Json{{"finding_key", f.finding_key},
                       {"check_id", f.check_id},
                       {"severity", f.severity},
                       {"entity_id", f.entity_id},
                       {"message", f.message}});
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

Json WatchRun::to_dict() const {
  Json out = Json::object();
  out["seq"] = seq;
  out["timestamp"] = timestamp;
  out["changed"] = changed;
  // Json() is null: an empty text is answered as null, so a reader need not treat "" as a special
  // value.
  out["run_id"] = run_id.empty() ? Json() : Json(run_id);
  out["verdict"] = verdict.empty() ? Json() : Json(verdict);
  out["score_verdict"] = score_verdict.empty() ? Json() : Json(score_verdict);
  // 0 is a valid score and a valid count, so the numbers cannot signal failure themselves; error
  // decides whether they are given.
  out["score"] = error.empty() ? Json(score) : Json();
  out["violations_count"] = error.empty() ? Json(violations_count) : Json();
  out["compared"] = compared;
  out["new_findings"] = findings_json(new_findings);
  out["resolved_findings"] = findings_json(resolved_findings);
  out["error"] = error.empty() ? Json() : Json(error);
  out["already_filed"] = already_filed;
  return out;
}

WatchRun watch_run_from(const GateCheckOutcome& outcome) {
  WatchRun run;
  run.run_id = outcome.run_id;
  run.score = outcome.gate_result.score;
  // gate_result carries the score's own verdict and gate_verdict the decided one. The names are
  // close, and swapping them would still compile.
  run.score_verdict = models::to_string(outcome.gate_result.verdict);
  run.verdict = models::to_string(outcome.gate_verdict.verdict);
  run.violations_count =
      static_cast<long long>(outcome.gate_result.violations.size());
  // A first run has a delta too, with no base run and every finding new.
  if (outcome.delta && !outcome.delta->base_run_id.empty()) {
    // Left false for a first run, with both lists empty, so that its findings are not all
    // announced as new.
    run.compared = true;
    run.new_findings = findings_of(outcome.delta->new_findings);
    run.resolved_findings = findings_of(outcome.delta->resolved_findings);
  }
  return run;
}

std::string format_watch_line(const WatchRun& run) {
  std::string line;
  if (!run.error.empty()) {
    line = "check failed: " + run.error;
  } else {
    line = run.run_id + "  " + run.verdict + "  score " +
           std::to_string(run.score);
    // Tested before compared: a run taken from the files has compared false and would otherwise
    // read as having no earlier run.
    if (run.already_filed) {
      line += "  already filed for these inputs; no run filed";
    } else if (run.compared) {
      line += "  " + std::to_string(run.new_findings.size()) + " new, " +
              std::to_string(run.resolved_findings.size()) + " resolved";
    } else {
      line += "  no earlier run to compare with";
    }
  }
  // Added to failed checks as well. Two changed files give "  (bom.csv, dfmea.xlsx)"; the check
  // made at the start names none.
  if (!run.changed.empty()) line += "  (" + joined(run.changed) + ")";
  return line;
}

}  // namespace tarven::app
