/*
 * Two rules take a verdict and hand back either the same one without a reason or a stricter one
 * with a reason, so a caller can tell from the reason alone whether a rule fired.
 */
#include "verdict/policy.h"

#include <algorithm>

namespace tarven::verdict {

using models::GateVerdict;

PolicyAdjustment GateEvaluationPolicy::apply_version_mismatch_policy(
    GateVerdict verdict, std::string_view delta_status) const {
  // Only PASS is lowered; WARN, CONDITIONAL and FAIL come back unchanged.
  if (!strict_version || delta_status != "VERSION_MISMATCH" ||
      verdict != GateVerdict::PASS)
    return {.verdict = verdict};
  return {.verdict = GateVerdict::WARN,
          .reason =
              "VERSION_MISMATCH: PASS \u2192 WARN (strict-version policy)"};
}

PolicyAdjustment GateEvaluationPolicy::apply_fail_on_new_errors_policy(
    GateVerdict verdict, const std::optional<delta::DeltaResult>& delta) const {
  if (!fail_on_new_errors || !delta) return {.verdict = verdict};
  const auto new_errors = std::count_if(
      delta->new_findings.begin(), delta->new_findings.end(),
      [](const delta::FindingDelta& f) {
        // A finding may lack a current violation, so that is tested before the severity is read.
        return f.current && f.current->severity == models::Severity::ERROR;
      });
  // A verdict that is already FAIL gets no second reason, while a CONDITIONAL with one new ERROR
  // becomes FAIL.
  if (new_errors == 0 || verdict == GateVerdict::FAIL)
    return {.verdict = verdict};
  return {.verdict = GateVerdict::FAIL,
          .reason = "FAIL_ON_NEW_ERRORS: " + std::to_string(new_errors) +
                    " new error-severity finding(s) detected in delta"};
}

Json GateEvaluationPolicy::to_dict() const {
  Json out = Json::object();
  out["strict_version"] = strict_version;
  out["strict_no_waiver"] = strict_no_waiver;
  out["fail_on_new_errors"] = fail_on_new_errors;
  return out;
}

}  // namespace tarven::verdict
