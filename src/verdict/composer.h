#pragma once

// Composes the final gate verdict of a run from the scoring result and the
// active waivers; the evaluation policy may then tighten it. Every uncovered
// ERROR violation fails the gate, covered ones make it CONDITIONAL (human
// sign-off), and without ERROR violations the score-based verdict stands.
// Waivers change the verdict only: no finding is ever removed. The delta is
// carried along as information and read only by the new-errors policy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delta/finding_delta.h"
#include "models/canonical.h"
#include "util/json.h"
#include "verdict/policy.h"
#include "verdict/trace.h"
#include "verdict/trace_policy.h"
#include "waiver/models.h"

namespace tarven::verdict {

// Blocking reason codes.
inline constexpr std::string_view UNWAIVED_ERROR = "UNWAIVED_ERROR";
inline constexpr std::string_view WAIVED_ERROR = "WAIVED_ERROR";
inline constexpr std::string_view SCORE_BELOW_THRESHOLD =
    "SCORE_BELOW_THRESHOLD";
// A score-based FAIL forced by a configured fail-on check whose findings are
// all warnings; one reason per such check.
inline constexpr std::string_view FAIL_ON_CHECK = "FAIL_ON_CHECK";
inline constexpr std::string_view POLICY_VERSION_MISMATCH =
    "POLICY_VERSION_MISMATCH";
inline constexpr std::string_view POLICY_FAIL_ON_NEW_ERRORS =
    "POLICY_FAIL_ON_NEW_ERRORS";

// One waiver applied to one finding.
struct AppliedWaiverDetail {
  std::string waiver_id;
  std::string finding_key;
  std::string check_id;
  std::string entity_id;
  std::string rationale;
  std::string approved_by;
  std::optional<std::string> expires_at;  // null: no expiry
  std::string scope = "entity";

  Json to_dict() const;
  bool operator==(const AppliedWaiverDetail&) const = default;
};

// One reason why the verdict is not a plain pass.
struct BlockingReason {
  std::string code;
  std::string check_id;
  std::string entity_id;
  std::string message;
  std::string waiver_ref;

  // code, check_id, entity_id, message, and waiver_ref only when non-empty.
  Json to_dict() const;
  // "[WAIVED:{waiver_ref}] {check_id}: {entity_id} - {message}", without the
  // bracket when there is no waiver.
  std::string text() const;
  bool operator==(const BlockingReason&) const = default;
};

struct GateVerdictResult {
  models::GateVerdict verdict = models::GateVerdict::PASS;
  bool requires_human_signoff = false;
  long long score = 100;
  std::vector<BlockingReason> blocking_reasons;  // in the order added
  std::vector<std::string> waiver_refs;          // sorted
  std::vector<std::string> matched_waivers;      // sorted, same as waiver_refs
  std::vector<std::string> unmatched_waivers;    // sorted
  std::vector<std::string> expired_waivers;      // left empty by the composer
  std::vector<AppliedWaiverDetail> applied_waiver_details;  // violation order
  std::optional<delta::DeltaResult> delta;
  // "COMPUTED", "VERSION_MISMATCH", "BASELINE_NOT_FOUND" or "NO_PREVIOUS_RUN".
  std::string delta_status = "NO_PREVIOUS_RUN";
  long long violation_count = 0;
  long long waived_violation_count = 0;
  bool all_violations_preserved = true;
  // Filled in by the gate check pipeline from the sign-off store.
  std::string signoff_status = "NOT_REQUIRED";
  std::string approval_state = "NOT_APPLICABLE";
  DecisionTrace decision_trace;
  std::optional<TraceStoragePolicy> trace_policy;

  // Text forms of the blocking reasons, in order.
  std::vector<std::string> blocking_reasons_str() const;

  // The verdict block of a run artifact; decision_trace is the summary list.
  Json to_dict() const;
  bool operator==(const GateVerdictResult&) const = default;
};

// Everything the composer takes besides the scoring result.
struct ComposeOptions {
  std::optional<delta::DeltaResult> delta;
  // The waivers in force for this baseline, in the waiver store's order; the
  // first one that matches a violation is credited with it.
  std::vector<waiver::Waiver> active_waivers;
  bool strict_no_waiver = false;
  std::optional<std::string> baseline_id;
  std::optional<std::string> schema_version;
  std::optional<std::string> previous_schema_version;
  std::optional<GateEvaluationPolicy> policy;
  std::optional<TraceStoragePolicy> trace_policy;
  // The configured fail-on check ids (gate.fail_on). They let a FAIL that no
  // ERROR violation and no low score explains be reported as the fail-on
  // check that forced it; without them the reason names only the score-based
  // verdict.
  std::optional<std::vector<std::string>> fail_on;
};

// Pure: reads no file and no clock, raises no error of its own. The
// options' delta moves into the result; pass them with std::move when the
// caller has no further use for them.
GateVerdictResult compose_gate_verdict(const models::GateResult& checker_result,
                                       ComposeOptions options = {});

}  // namespace tarven::verdict
