/*
 * Sorts the fired rules into errors and warnings, then reads the verdict off which list is
 * non-empty, so the verdict cannot disagree with the lists returned beside it.
 */
#include "change_rules/decision.h"

namespace tarven::change_rules {

using models::GateVerdict;
using models::Severity;

models::GateResult decide(const std::vector<models::RuleResult>& rule_results,
                          const std::vector<models::DiffEvent>& diff_events,
                          const util::Clock& clock) {
  models::GateResult result;
  // Every severity other than ERROR goes to the warnings, so no fired rule is dropped.
  for (const models::RuleResult& r : rule_results) {
    (r.severity == Severity::ERROR ? result.errors : result.warnings).push_back(r);
  }
  // Order matters: one error among five warnings is FAIL, and no fired rules at all is PASS.
  result.verdict = !result.errors.empty()     ? GateVerdict::FAIL
                   : !result.warnings.empty() ? GateVerdict::WARN
                                              : GateVerdict::PASS;
  result.diff_summary = diff_events;
  result.metadata = {
      {"version", CHANGE_CHECK_VERSION},
      {"timestamp", util::now_iso(clock)},
      {"total_diff_events", static_cast<long long>(diff_events.size())},
      {"total_errors", static_cast<long long>(result.errors.size())},
      {"total_warnings", static_cast<long long>(result.warnings.size())}};
  return result;
}

}  // namespace tarven::change_rules
