/*
 * Feeds hand-built checker results, waivers, deltas and policies to compose_gate_verdict and
 * checks the verdict together with the reasons, waiver lists and decision trace that explain it.
 * The composer first picks out blocking errors, then applies waivers, then determines a verdict; a
 * policy, when given, adds two steps that may tighten it. The small builders at the top fix the
 * unimportant fields so that the tables show just what decides a case. The last tests compare
 * whole JSON documents, so a changed key or description shows up there.
 */
#include "verdict/composer.h"

#include <gtest/gtest.h>

#include "util/json_io.h"

namespace tarven::verdict {
namespace {

using models::GateResult;
using models::GateVerdict;
using models::Severity;
using models::Violation;
using waiver::Waiver;
using waiver::WaiverScope;

const auto ERR = Severity::ERROR;
const auto WARNING = Severity::WARNING;

// The message is derived from the entity, which is why the tables expect texts such as "msg R1".
// The default severity makes a finding blocking; a warning has to be asked for. No finding_key is
// set here, so tests that need it read it from the returned violation.
Violation finding(std::string check, std::string entity,
                  Severity severity = ERR) {
  return models::make_violation({.check_id = check,
                                 .severity = severity,
                                 .entity_id = entity,
                                 .message = "msg " + entity,
                                 .entity_type = "component",
                                 .issue_code = "code"});
}

// The verdict is passed in and not worked out from the score, so a case can pair 85, which reaches
// the pass threshold, with FAIL. The thresholds stay at 85 and 60; the expected messages about a
// low score quote the 60.
GateResult scored(long long score, GateVerdict verdict,
                  std::vector<Violation> violations) {
  return {.verdict = verdict,
          .score = score,
          .violations = std::move(violations),
          .pass_threshold = 85,
          .warn_threshold = 60};
}

// With no entity the waiver covers any entity of its check. The expiry is left unset, and a test
// that wants one sets it on the returned waiver.
Waiver waiver_for(std::string id, std::string check,
                  std::optional<std::string> entity = {},
                  WaiverScope scope = WaiverScope::ENTITY,
                  std::optional<std::string> baseline = {}) {
  return {.waiver_id = std::move(id),
          .check_id = std::move(check),
          .entity_id = std::move(entity),
          .rationale = "accepted",
          .approved_by = "qa",
          .created_at = "2026-01-01T00:00:00+00:00",
          .scope = scope,
          .baseline_id = std::move(baseline)};
}

// Keeps the order of the blocking reasons, so comparing the list also checks which reason comes
// first.
std::vector<std::string> codes(const GateVerdictResult& r) {
  std::vector<std::string> out;
  for (const BlockingReason& b : r.blocking_reasons) out.push_back(b.code);
  return out;
}

// Returns a reference into the result, which must therefore outlive it: call this on a named
// result, not on a temporary. A missing step throws, which fails the test with the step's name
// instead of reading past the list.
const DecisionStep& step_named(const GateVerdictResult& r,
                               const std::string& name) {
  for (const DecisionStep& s : r.decision_trace.steps)
    if (s.step == name) return s;
  throw std::runtime_error("no step " + name);
}

using Texts = std::vector<std::string>;

TEST(ComposeGateVerdict, DecidesFromViolationsWaiversAndScore) {
  const Violation r1 = finding("COVERAGE_GAP", "R1");
  const Violation r2 = finding("COVERAGE_GAP", "R2");
  const Violation w1 = finding("ORPHAN_FMEA", "FM-1", WARNING);
  const Violation w2 = finding("COVERAGE_GAP", "C9", WARNING);
  const Violation w3 = finding("COVERAGE_GAP", "C10", WARNING);
  // The members with defaults come last, so rows without waivers can stop after the codes.
  struct Case {
    const char* name;
    // The checker's own verdict is an input, not the answer: a score of 100 with PASS still ends
    // in FAIL when the result holds one unwaived error.
    GateResult checker;
    ComposeOptions options;
    GateVerdict verdict;
    std::string reason;
    // The form is check, colon, entity, dash, message. A low score belongs to no check or entity,
    // so both stay empty and the text starts with a bare colon, as in ":  - Score 55 below
    // threshold 60". A waived error has its waiver's id in front.
    Texts reasons;  // text forms
    Texts codes;
    // Set in the CONDITIONAL rows alone: a person has to sign off when waivers are what keeps
    // errors from failing the gate.
    bool signoff = false;
    // Ids come in the order in which violations meet their waivers, not in the order of the waiver
    // list. With violations R2, R1 and waivers 009 for R1 and 002 for the whole check, R2 is
    // handled first and credits 002, so the list reads 002, 009.
    Texts matched = {};
    // Also holds waivers that would fit but were not needed. When 009 covers the whole check and
    // stands before 002 for R1, the error is credited to 009 and 002 ends up here.
    Texts unmatched = {};
    // True when a waiver matched, and also in strict mode, where waivers are present but
    // deliberately not used. False when the active waivers fit no blocking violation.
    bool waiver_step_applied = false;
  };
  // The rows also fix the order of precedence. An unwaived error fails first, and then only the
  // unwaived ones are listed as reasons, even if a waiver covered another. If all errors are
  // waived the verdict is CONDITIONAL, even at a score of 40, below the threshold of 60. Without
  // errors a score below 60 is reported before a fail-on check, as the row with score 50 shows.
  // The fail-on reason counts its findings: of three warnings two are COVERAGE_GAP, so it says 2.
  const Case cases[] = {
      {"clean run",
       scored(100, GateVerdict::PASS, {}),
       {},
       GateVerdict::PASS,
       "No violations and score acceptable",
       {},
       {}},
      {"warnings in warning range",
       scored(76, GateVerdict::WARN, {w1}),
       {},
       GateVerdict::WARN,
       "Score in warning range",
       {},
       {}},
      {"warnings below threshold",
       scored(55, GateVerdict::FAIL, {w1}),
       {},
       GateVerdict::FAIL,
       "Score below threshold",
       {":  - Score 55 below threshold 60"},
       {"SCORE_BELOW_THRESHOLD"}},
      {"error without waiver",
       scored(100, GateVerdict::PASS, {r1}),
       {},
       GateVerdict::FAIL,
       "1 unwaived blocking violation(s)",
       {"COVERAGE_GAP: R1 - msg R1"},
       {"UNWAIVED_ERROR"}},
      {"error with waiver",
       scored(85, GateVerdict::FAIL, {r1, w1}),
       {.active_waivers = {waiver_for("W-2026-001", "COVERAGE_GAP", "R1")}},
       GateVerdict::CONDITIONAL,
       "1 blocking violation(s) waived",
       {"[WAIVED:W-2026-001] COVERAGE_GAP: R1 - msg R1"},
       {"WAIVED_ERROR"},
       true,
       {"W-2026-001"},
       {},
       true},
      {"strict no waiver",
       scored(85, GateVerdict::FAIL, {r1}),
       {.active_waivers = {waiver_for("W-2026-001", "COVERAGE_GAP", "R1")},
        .strict_no_waiver = true},
       GateVerdict::FAIL,
       "1 unwaived blocking violation(s)",
       {"COVERAGE_GAP: R1 - msg R1"},
       {"UNWAIVED_ERROR"},
       false,
       {},
       {"W-2026-001"},
       true},
      {"one of two covered",
       scored(70, GateVerdict::FAIL, {r1, r2}),
       {.active_waivers = {waiver_for("W-2026-001", "COVERAGE_GAP", "R2")}},
       GateVerdict::FAIL,
       "1 unwaived blocking violation(s)",
       {"COVERAGE_GAP: R1 - msg R1"},
       {"UNWAIVED_ERROR"},
       false,
       {"W-2026-001"},
       {},
       true},
      {"all covered below threshold",
       scored(40, GateVerdict::FAIL, {r1, r2}),
       {.active_waivers = {waiver_for("W-2026-003", "COVERAGE_GAP")}},
       GateVerdict::CONDITIONAL,
       "2 blocking violation(s) waived",
       {"[WAIVED:W-2026-003] COVERAGE_GAP: R1 - msg R1",
        "[WAIVED:W-2026-003] COVERAGE_GAP: R2 - msg R2"},
       {"WAIVED_ERROR", "WAIVED_ERROR"},
       true,
       {"W-2026-003"},
       {},
       true},
      {"first matching waiver is credited",
       scored(70, GateVerdict::FAIL, {r1}),
       {.active_waivers = {waiver_for("W-2026-009", "COVERAGE_GAP"),
                           waiver_for("W-2026-002", "COVERAGE_GAP", "R1")}},
       GateVerdict::CONDITIONAL,
       "1 blocking violation(s) waived",
       {"[WAIVED:W-2026-009] COVERAGE_GAP: R1 - msg R1"},
       {"WAIVED_ERROR"},
       true,
       {"W-2026-009"},
       {"W-2026-002"},
       true},
      {"second waiver covers another violation",
       scored(70, GateVerdict::FAIL, {r2, r1}),
       {.active_waivers = {waiver_for("W-2026-009", "COVERAGE_GAP", "R1"),
                           waiver_for("W-2026-002", "COVERAGE_GAP")}},
       GateVerdict::CONDITIONAL,
       "2 blocking violation(s) waived",
       {"[WAIVED:W-2026-002] COVERAGE_GAP: R2 - msg R2",
        "[WAIVED:W-2026-009] COVERAGE_GAP: R1 - msg R1"},
       {"WAIVED_ERROR", "WAIVED_ERROR"},
       true,
       {"W-2026-002", "W-2026-009"},
       {},
       true},
      {"entity waiver for another entity",
       scored(85, GateVerdict::FAIL, {r2}),
       {.active_waivers = {waiver_for("W-2026-001", "COVERAGE_GAP", "R1"),
                           waiver_for("W-2026-004", "ORPHAN_FMEA")}},
       GateVerdict::FAIL,
       "1 unwaived blocking violation(s)",
       {"COVERAGE_GAP: R2 - msg R2"},
       {"UNWAIVED_ERROR"},
       false,
       {},
       {"W-2026-001", "W-2026-004"}},
      {"baseline waiver of another baseline",
       scored(85, GateVerdict::FAIL, {r1}),
       {.active_waivers = {waiver_for("W-2026-001", "COVERAGE_GAP", {},
                                      WaiverScope::BASELINE, "B-1")},
        .baseline_id = "B-2"},
       GateVerdict::FAIL,
       "1 unwaived blocking violation(s)",
       {"COVERAGE_GAP: R1 - msg R1"},
       {"UNWAIVED_ERROR"},
       false,
       {},
       {"W-2026-001"}},
      {"project waiver",
       scored(85, GateVerdict::FAIL, {r1}),
       {.active_waivers = {waiver_for("W-2026-001", "COVERAGE_GAP", "R9",
                                      WaiverScope::PROJECT)},
        .baseline_id = "B-2"},
       GateVerdict::CONDITIONAL,
       "1 blocking violation(s) waived",
       {"[WAIVED:W-2026-001] COVERAGE_GAP: R1 - msg R1"},
       {"WAIVED_ERROR"},
       true,
       {"W-2026-001"},
       {},
       true},
      {"warnings are never waived",
       scored(94, GateVerdict::PASS, {w1}),
       {.active_waivers = {waiver_for("W-2026-001", "ORPHAN_FMEA")}},
       GateVerdict::PASS,
       "No violations and score acceptable",
       {},
       {},
       false,
       {},
       {"W-2026-001"}},
      {"fail-on check of warnings",
       scored(85, GateVerdict::FAIL, {w2, w1, w3}),
       {.fail_on = Texts{"SAFETY_NO_TEST", "COVERAGE_GAP"}},
       GateVerdict::FAIL,
       "Fail-on check triggered: COVERAGE_GAP",
       {"COVERAGE_GAP:  - COVERAGE_GAP is configured to fail the gate (2 "
        "finding(s))"},
       {"FAIL_ON_CHECK"}},
      {"fail-on list not given",
       scored(85, GateVerdict::FAIL, {w2}),
       {},
       GateVerdict::FAIL,
       "Score-based verdict FAIL",
       {},
       {}},
      {"low score and fail-on check",
       scored(50, GateVerdict::FAIL, {w2}),
       {.fail_on = Texts{"COVERAGE_GAP"}},
       GateVerdict::FAIL,
       "Score below threshold",
       {":  - Score 50 below threshold 60"},
       {"SCORE_BELOW_THRESHOLD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GateVerdictResult r = compose_gate_verdict(c.checker, c.options);
    EXPECT_EQ(c.verdict, r.verdict);
    EXPECT_EQ(c.reason,
              step_named(r, "verdict_determination").output_state["reason"]);
    EXPECT_EQ(c.reasons, r.blocking_reasons_str());
    EXPECT_EQ(c.codes, codes(r));
    EXPECT_EQ(c.signoff, r.requires_human_signoff);
    // One expected list serves both fields, since waiver_refs must name the same waivers in the
    // same order as matched_waivers.
    EXPECT_EQ(c.matched, r.matched_waivers);
    EXPECT_EQ(c.matched, r.waiver_refs);
    EXPECT_EQ(c.unmatched, r.unmatched_waivers);
    EXPECT_EQ(c.waiver_step_applied,
              step_named(r, "waiver_application").applied);
    // One detail record per waived violation, not per waiver: a waiver that covers R1 and R2 gives
    // two records. This also holds where the verdict is FAIL and the waived finding is absent from
    // the reasons.
    EXPECT_EQ(static_cast<long long>(r.applied_waiver_details.size()),
              r.waived_violation_count);
    // Waiving a finding must not remove it from the total, so the count equals what the checker
    // delivered.
    EXPECT_EQ(static_cast<long long>(c.checker.violations.size()),
              r.violation_count);
    EXPECT_TRUE(r.expired_waivers.empty());
    EXPECT_TRUE(r.all_violations_preserved);
    // Without a policy the trace ends after the three basic steps; the two policy steps are not
    // recorded as skipped.
    EXPECT_EQ(3u, r.decision_trace.steps.size());
  }
}

TEST(ComposeGateVerdict, DeltaStatusFollowsDeltaVersionsAndBaseline) {
  // An empty delta is still a delta: setting it in the options is what separates COMPUTED from the
  // statuses for a missing one.
  const delta::DeltaResult some_delta;
  struct Case {
    bool with_delta;
    std::optional<std::string> current, previous, baseline;
    const char* status;
  };
  // With a delta, two non-empty versions that differ give VERSION_MISMATCH, while a missing or
  // empty previous version counts as no mismatch. Without a delta the versions do not matter, even
  // 0.4 against 0.3: a named baseline gives BASELINE_NOT_FOUND, and an absent or empty one gives
  // NO_PREVIOUS_RUN.
  const Case cases[] = {
      {true, "0.4", "0.3", {}, "VERSION_MISMATCH"},
      {true, "0.4", "0.4", "B-1", "COMPUTED"},
      {true, "0.4", {}, {}, "COMPUTED"},
      {true, "0.4", "", {}, "COMPUTED"},
      {false, "0.4", "0.3", "B-20260101-001", "BASELINE_NOT_FOUND"},
      {false, "0.4", {}, "", "NO_PREVIOUS_RUN"},
      {false, {}, {}, {}, "NO_PREVIOUS_RUN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ComposeOptions options{.baseline_id = c.baseline,
                           .schema_version = c.current,
                           .previous_schema_version = c.previous};
    if (c.with_delta) options.delta = some_delta;
    EXPECT_EQ(c.status,
              compose_gate_verdict(scored(100, GateVerdict::PASS, {}), options)
                  .delta_status);
  }
}

TEST(ComposeGateVerdict, PolicyRulesTightenTheVerdict) {
  const Violation r1 = finding("COVERAGE_GAP", "R1");
  // The previous side is empty, so R1 counts as new and the message below speaks of 1 finding.
  const delta::DeltaResult new_error = delta::compute_delta({}, {r1});
  const std::string version_reason =
      "VERSION_MISMATCH: PASS \u2192 WARN (strict-version policy)";
  const std::string errors_reason =
      "FAIL_ON_NEW_ERRORS: 1 new error-severity finding(s) detected in delta";

  // Strict version turns PASS into WARN across schema versions.
  GateVerdictResult r = compose_gate_verdict(
      scored(100, GateVerdict::PASS, {}),
      {.delta = delta::DeltaResult{},
       .schema_version = "0.4",
       .previous_schema_version = "0.3",
       .policy = GateEvaluationPolicy{.strict_version = true}});
  EXPECT_EQ(GateVerdict::WARN, r.verdict);
  EXPECT_EQ(Texts{"POLICY_VERSION_MISMATCH"}, codes(r));
  EXPECT_EQ(version_reason, r.blocking_reasons[0].message);
  // Three basic steps and two policy steps. The policies sit at index 3 (version mismatch) and 4
  // (new errors), and the checks below rely on those positions. The assertion stops the test
  // before an index could run past a shorter list.
  ASSERT_EQ(5u, r.decision_trace.steps.size());
  EXPECT_TRUE(r.decision_trace.steps[3].applied);
  EXPECT_FALSE(r.decision_trace.steps[4].applied);

  // New errors turn a waived CONDITIONAL into FAIL, which needs no sign-off.
  r = compose_gate_verdict(
      scored(85, GateVerdict::FAIL, {r1}),
      {.delta = new_error,
       .active_waivers = {waiver_for("W-2026-001", "COVERAGE_GAP")},
       .schema_version = "0.4",
       .previous_schema_version = "0.3",
       .policy = GateEvaluationPolicy{.strict_version = true,
                                      .fail_on_new_errors = true}});
  EXPECT_EQ(GateVerdict::FAIL, r.verdict);
  EXPECT_FALSE(r.requires_human_signoff);
  // The policy appends its reason and keeps those already found, so the waived error stays at
  // index 0 and the policy message is read from index 1.
  EXPECT_EQ(Texts({"WAIVED_ERROR", "POLICY_FAIL_ON_NEW_ERRORS"}), codes(r));
  EXPECT_EQ(errors_reason, r.blocking_reasons[1].message);
  // The waiver still counts as used although the policy has overruled its effect on the verdict.
  EXPECT_EQ(1, r.waived_violation_count);
  // The versions differ here too, but the strict version rule acts on PASS only, and the waiver
  // has already made the verdict CONDITIONAL.
  EXPECT_FALSE(r.decision_trace.steps[3].applied);
  EXPECT_TRUE(r.decision_trace.steps[4].applied);
  // The policy starts from the verdict reached so far, not from the checker's FAIL. Had it seen
  // FAIL, it would have had nothing to change.
  EXPECT_EQ("CONDITIONAL",
            r.decision_trace.steps[4].input_state["current_verdict"]);

  // A policy that changes nothing still records both steps.
  r = compose_gate_verdict(scored(100, GateVerdict::PASS, {}),
                           {.policy = GateEvaluationPolicy{}});
  EXPECT_EQ(GateVerdict::PASS, r.verdict);
  EXPECT_TRUE(r.blocking_reasons.empty());
  ASSERT_EQ(5u, r.decision_trace.steps.size());
  EXPECT_EQ(Json({{"verdict_unchanged", true}}),
            r.decision_trace.steps[3].output_state);
}

TEST(ComposeGateVerdict, RecordsEveryStepWithItsStates) {
  const Violation r1 = finding("COVERAGE_GAP", "R1");
  const Violation r2 = finding("SAFETY_NO_TEST", "U2");
  // One error is waived, one is not, and a warning stands between them. That gives 3 violations in
  // total, 2 blocking, 1 waived and 1 remaining, so each count in the trace can be told from its
  // neighbours. R1 is on both sides of the delta, and no versions are given, hence COMPUTED.
  const GateVerdictResult r = compose_gate_verdict(
      scored(65, GateVerdict::FAIL,
             {r1, finding("ORPHAN_FMEA", "FM", WARNING), r2}),
      {.delta = delta::compute_delta({r1}, {r1}),
       .active_waivers = {waiver_for("W-2026-001", "COVERAGE_GAP")},
       .policy = GateEvaluationPolicy{}});
  // The finding keys are computed, so they are spliced in from the violations; the rest is
  // literal. Their order follows the violations, with the warning left out.
  const Json expected =
      util::parse_json(R"j({"decision_trace": [
    {"step": "blocking_violations_check",
     "description": "Identify blocking (ERROR severity) violations",
     "input_state": {"total_violations": 3, "strict_no_waiver": false},
     "output_state": {"blocking_violations_count": 2,
                      "blocking_violation_ids": [")j" +
                       r1.finding_key + R"j(", ")j" + r2.finding_key + R"j("]},
     "applied": true},
    {"step": "waiver_application",
     "description": "Apply active waivers to blocking violations",
     "input_state": {"blocking_violations_count": 2, "active_waivers_count": 1,
                     "strict_no_waiver": false},
     "output_state": {"waived_violations_count": 1,
                      "remaining_blocking_count": 1,
                      "matched_waiver_ids": ["W-2026-001"]},
     "applied": true},
    {"step": "verdict_determination",
     "description": "Determine verdict based on violations and waivers",
     "input_state": {"remaining_blocking": 1, "waived_violations": 1,
                     "checker_verdict": "FAIL", "score": 65},
     "output_state": {"verdict": "FAIL",
                      "reason": "1 unwaived blocking violation(s)",
                      "requires_signoff": false},
     "applied": true},
    {"step": "policy_version_mismatch",
     "description": "Apply strict version mismatch policy",
     "input_state": {"current_verdict": "FAIL", "delta_status": "COMPUTED",
                     "strict_version": false},
     "output_state": {"verdict_unchanged": true}, "applied": false},
    {"step": "policy_fail_on_new_errors",
     "description": "Apply fail on new errors policy",
     "input_state": {"current_verdict": "FAIL", "fail_on_new_errors": false,
                     "has_delta": true},
     "output_state": {"verdict_unchanged": true}, "applied": false}
  ]})j");
  // Both sides are rendered by the same function, so formatting cannot cause a difference and a
  // failure prints readable documents.
  EXPECT_EQ(util::render_document(expected),
            util::render_document(r.decision_trace.to_dict()));

  // The standard level keeps exactly the key outputs of each step.
  const Json standard = r.decision_trace.to_standard()["decision_trace"];
  // Gathers the outputs in step order for a single comparison. Compared with the full trace, the
  // lists of violation and waiver ids and the requires_signoff flag are gone, while the counts,
  // the verdict and its reason remain.
  const Json outputs = Json::array(
      {standard[0]["output"], standard[1]["output"], standard[2]["output"],
       standard[3]["output"], standard[4]["output"]});
  EXPECT_EQ(util::parse_json(R"j([{"blocking_violations_count": 2},
      {"waived_violations_count": 1, "remaining_blocking_count": 1},
      {"verdict": "FAIL", "reason": "1 unwaived blocking violation(s)"},
      {"verdict_unchanged": true}, {"verdict_unchanged": true}])j"),
            outputs);
}

TEST(GateVerdictResultToDict, WritesTheVerdictBlock) {
  const Violation r1 = finding("COVERAGE_GAP", "R1");
  Waiver w = waiver_for("W-2026-001", "COVERAGE_GAP", "R1");
  // Set by hand so that the expiry can be seen to travel from the waiver into its applied detail
  // record.
  w.expires_at = "2026-12-31T00:00:00+00:00";
  // The second waiver is for a check without findings and so must turn up as unmatched. The delta
  // has nothing on its previous side, which makes R1 its one new finding, and the two run ids must
  // pass through to the block.
  GateVerdictResult r = compose_gate_verdict(
      scored(85, GateVerdict::FAIL, {r1}),
      {.delta = delta::compute_delta(
           {}, {r1}, {.base_run_id = "run-a", .current_run_id = "run-b"}),
       .active_waivers = {w, waiver_for("W-2026-002", "ORPHAN_FMEA")},
       .baseline_id = "B-20260101-001",
       .trace_policy =
           TraceStoragePolicy{.artifact_level = TraceDetailLevel::DETAILED}});
  // These two fields are plain data on the result and are overwritten after composing, which is
  // why the result is not const. The block has to show the values set here.
  r.signoff_status = "PENDING";
  r.approval_state = "PENDING";
  // The same key is expected in two places, the waiver detail and the new finding of the delta,
  // which lets a reader link the two.
  const std::string key = r1.finding_key;
  const Json expected = util::parse_json(R"j({
    "verdict": "CONDITIONAL", "requires_human_signoff": true, "score": 85,
    "blocking_reasons": [{"code": "WAIVED_ERROR", "check_id": "COVERAGE_GAP",
      "entity_id": "R1", "message": "msg R1", "waiver_ref": "W-2026-001"}],
    "waiver_refs": ["W-2026-001"], "matched_waivers": ["W-2026-001"],
    "unmatched_waivers": ["W-2026-002"], "expired_waivers": [],
    "applied_waiver_details": [{"waiver_id": "W-2026-001",
      "finding_key": ")j" + key + R"j(", "check_id": "COVERAGE_GAP",
      "entity_id": "R1", "rationale": "accepted", "approved_by": "qa",
      "expires_at": "2026-12-31T00:00:00+00:00", "scope": "entity"}],
    "violation_count": 1, "waived_violation_count": 1,
    "all_violations_preserved": true, "signoff_status": "PENDING",
    "approval_state": "PENDING",
    "decision_trace": [
      "blocking_violations_check: Identify blocking (ERROR severity) violations [APPLIED]",
      "waiver_application: Apply active waivers to blocking violations [APPLIED]",
      "verdict_determination: Determine verdict based on violations and waivers [APPLIED]"],
    "delta": {"base_run_id": "run-a", "current_run_id": "run-b",
      "schema_version": "", "new_count": 1, "resolved_count": 0,
      "persistent_count": 0,
      "new_findings": [{"delta_type": "new", "finding_key": ")j" +
                                         key + R"j(",
        "current": {"check_id": "COVERAGE_GAP", "entity_id": "R1",
          "entity_type": "component", "issue_code": "code",
          "location_hint": "", "severity": "error", "message": "msg R1"}}],
      "resolved_findings": [], "persistent_findings": []},
    "delta_status": "COMPUTED"
  })j");
  // At the detailed level the trace still appears in this block as one line per step: name,
  // description and an applied mark.
  EXPECT_EQ(util::render_document(expected), util::render_document(r.to_dict()));

  // Without a delta the key is null; without a trace policy the summary list.
  const Json plain =
      compose_gate_verdict(scored(100, GateVerdict::PASS, {})).to_dict();
  EXPECT_TRUE(plain["delta"].is_null());
  EXPECT_EQ("NO_PREVIOUS_RUN", plain["delta_status"]);
  EXPECT_EQ(3u, plain["decision_trace"].size());
  EXPECT_TRUE(plain["decision_trace"][0].is_string());
  // Nothing was waived, so no sign-off is asked for and the two states keep these values instead
  // of PENDING.
  EXPECT_EQ("NOT_REQUIRED", plain["signoff_status"]);
  EXPECT_EQ("NOT_APPLICABLE", plain["approval_state"]);
}

}  // namespace
}  // namespace tarven::verdict
