#pragma once

// The switches that tighten a composed gate verdict. Each rule can only make
// the verdict stricter and names its reason when it does.

#include <optional>
#include <string>
#include <string_view>

#include "delta/finding_delta.h"
#include "models/canonical.h"
#include "util/json.h"

namespace tarven::verdict {

// The verdict after a rule, and why the rule changed it (nothing when the
// verdict is unchanged).
struct PolicyAdjustment {
  models::GateVerdict verdict = models::GateVerdict::PASS;
  std::optional<std::string> reason;
  bool operator==(const PolicyAdjustment&) const = default;
};

struct GateEvaluationPolicy {
  // A delta across artifact schema versions turns PASS into WARN.
  bool strict_version = false;
  // Recorded with the policy; the composer takes the switch as its own option.
  bool strict_no_waiver = false;
  // A new ERROR finding in the delta turns the verdict into FAIL.
  bool fail_on_new_errors = false;

  // delta_status is the composer's status text, e.g. "VERSION_MISMATCH".
  PolicyAdjustment apply_version_mismatch_policy(
      models::GateVerdict verdict, std::string_view delta_status) const;

  // Counts new findings whose current violation is an ERROR, waived or not.
  PolicyAdjustment apply_fail_on_new_errors_policy(
      models::GateVerdict verdict,
      const std::optional<delta::DeltaResult>& delta) const;

  Json to_dict() const;
  bool operator==(const GateEvaluationPolicy&) const = default;
};

}  // namespace tarven::verdict
