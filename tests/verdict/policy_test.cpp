/*
 * Tests the two policy rules on their own, without composing a verdict: each takes the current
 * verdict plus a delta status or delta and returns the adjusted verdict with an optional reason.
 * The tables show that a rule only tightens a verdict and stays silent when it changes nothing.
 */
#include "verdict/policy.h"

#include <gtest/gtest.h>

#include "util/json_io.h"

namespace tarven::verdict {
namespace {

using models::GateVerdict;
using models::Severity;
using models::Violation;

// The verdicts can be fixed text because PASS to WARN is the one change this rule makes.
const std::string kMismatchReason =
    "VERSION_MISMATCH: PASS \u2192 WARN (strict-version policy)";

TEST(VersionMismatchPolicy, OnlyTurnsPassIntoWarnOnAMismatch) {
  struct Case {
    bool strict;
    const char* status;
    GateVerdict in;
    // Rows that give just a verdict leave the reason at its default, so they also check that an
    // unchanged verdict brings no message.
    PolicyAdjustment out;
  };
  const Case cases[] = {
      {false, "VERSION_MISMATCH", GateVerdict::PASS, {GateVerdict::PASS}},
      {true,
       "VERSION_MISMATCH",
       GateVerdict::PASS,
       {GateVerdict::WARN, kMismatchReason}},
      {true, "VERSION_MISMATCH", GateVerdict::WARN, {GateVerdict::WARN}},
      {true,
       "VERSION_MISMATCH",
       GateVerdict::CONDITIONAL,
       {GateVerdict::CONDITIONAL}},
      {true, "VERSION_MISMATCH", GateVerdict::FAIL, {GateVerdict::FAIL}},
      {true, "COMPUTED", GateVerdict::PASS, {GateVerdict::PASS}},
      {true, "NO_PREVIOUS_RUN", GateVerdict::PASS, {GateVerdict::PASS}},
      {true, "BASELINE_NOT_FOUND", GateVerdict::PASS, {GateVerdict::PASS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + models::to_string(c.in) +
                 (c.strict ? " strict" : ""));
    const GateEvaluationPolicy policy{.strict_version = c.strict};
    EXPECT_EQ(c.out, policy.apply_version_mismatch_policy(c.in, c.status));
  }
}

// The order of the arguments matters: swapped, a resolved finding would count as new.
delta::DeltaResult delta_of(std::vector<Violation> previous,
                            std::vector<Violation> current) {
  return delta::compute_delta(previous, current);
}

// The key is given directly because it decides the pairing: "kept" on both sides is one persistent
// finding, while "n1" on the current side alone is new.
Violation finding(std::string key, Severity severity) {
  return {.check_id = "COVERAGE_GAP",
          .severity = severity,
          .finding_key = std::move(key)};
}

TEST(FailOnNewErrorsPolicy, CountsOnlyNewErrorFindings) {
  const auto E = Severity::ERROR;
  const auto W = Severity::WARNING;
  // Two new errors and one new warning; a resolved and a persistent error.
  const delta::DeltaResult mixed =
      delta_of({finding("gone", E), finding("kept", E)},
               {finding("n1", E), finding("n2", E), finding("n3", W),
                finding("kept", E)});
  // An error remains, but it was there before, so the rule must leave PASS alone.
  const delta::DeltaResult old_errors_only =
      delta_of({finding("gone", E), finding("kept", E)}, {finding("kept", E)});
  // Three findings are new, but n3 is a warning, which leaves 2.
  const std::string reason =
      "FAIL_ON_NEW_ERRORS: 2 new error-severity finding(s) detected in delta";

  struct Case {
    const char* name;
    bool enabled;
    std::optional<delta::DeltaResult> delta;
    GateVerdict in;
    PolicyAdjustment out;
  };
  const Case cases[] = {
      {"switch off", false, mixed, GateVerdict::PASS, {GateVerdict::PASS}},
      {"no delta", true, std::nullopt, GateVerdict::PASS, {GateVerdict::PASS}},
      {"pass", true, mixed, GateVerdict::PASS, {GateVerdict::FAIL, reason}},
      {"warn", true, mixed, GateVerdict::WARN, {GateVerdict::FAIL, reason}},
      {"conditional",
       true,
       mixed,
       GateVerdict::CONDITIONAL,
       {GateVerdict::FAIL, reason}},
      {"already fail", true, mixed, GateVerdict::FAIL, {GateVerdict::FAIL}},
      {"old errors",
       true,
       old_errors_only,
       GateVerdict::PASS,
       {GateVerdict::PASS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GateEvaluationPolicy policy{.fail_on_new_errors = c.enabled};
    // A verdict that is already FAIL comes back without a reason, although the delta holds new
    // errors.
    EXPECT_EQ(c.out, policy.apply_fail_on_new_errors_policy(c.in, c.delta));
  }
}

TEST(GateEvaluationPolicy, ToDictKeepsFieldOrder) {
  const GateEvaluationPolicy policy{.strict_no_waiver = true};
  // Comparing the compact text pins the order of the keys as well as their values.
  EXPECT_EQ(
      R"({"strict_version":false,"strict_no_waiver":true,"fail_on_new_errors":false})",
      util::render_compact(policy.to_dict()));
}

}  // namespace
}  // namespace tarven::verdict
