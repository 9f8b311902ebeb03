/*
 * Turns a scoring result and its options into one GateVerdictResult. compose_gate_verdict gathers
 * the ERROR violations, records why a score-based FAIL stands, splits the violations by waiver,
 * decides the verdict and then hands it to the optional policy. The stages share the result
 * object: they append blocking reasons and trace steps to it, so their call order is the order a
 * reader of the result sees. Between stages, violations and waivers travel as pointers into the
 * checker result and the options, while the result itself holds copies.
 */
#include "verdict/composer.h"

#include <algorithm>
#include <utility>

namespace tarven::verdict {
namespace {

using models::GateResult;
using models::GateVerdict;
using models::Severity;
using models::Violation;

// An absent text and an empty one count alike as "not given".
bool has_text(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Only an absent text becomes null; an empty one stays an empty JSON string.
Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// With a delta present, a mismatch needs two non-empty versions that differ: "1" against "2" gives
// VERSION_MISMATCH, while "2" against a missing version gives COMPUTED. Without a delta, a
// non-empty baseline id tells a baseline that was asked for from a first run.
std::string delta_status_of(const ComposeOptions& options) {
  if (options.delta) {
    const bool mismatch =
        has_text(options.schema_version) &&
        has_text(options.previous_schema_version) &&
        *options.schema_version != *options.previous_schema_version;
    return mismatch ? "VERSION_MISMATCH" : "COMPUTED";
  }
  return has_text(options.baseline_id) ? "BASELINE_NOT_FOUND"
                                       : "NO_PREVIOUS_RUN";
}

// Keeps the checker's order and returns pointers into result.violations, so the result must
// outlive the list and stay unmodified.
std::vector<const Violation*> blocking_violations(const GateResult& result) {
  std::vector<const Violation*> out;
  for (const Violation& v : result.violations)
    if (v.severity == Severity::ERROR) out.push_back(&v);
  return out;
}

// Fail-on checks that have findings, in order of their first finding, with
// the number of findings of each.
std::vector<std::pair<std::string, long long>> triggered_fail_on_checks(
    const GateResult& result, const std::vector<std::string>& fail_on) {
  std::vector<std::pair<std::string, long long>> out;
  for (const Violation& v : result.violations) {
    if (std::find(fail_on.begin(), fail_on.end(), v.check_id) == fail_on.end())
      continue;
    // A linear search over a vector keeps the order of first findings, which a sorted map would
    // lose. Findings B, A, B with both checks configured give {B, 2}, {A, 1}.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) {
      return e.first == v.check_id;
    });
    if (it == out.end())
      out.emplace_back(v.check_id, 1);
    else
      ++it->second;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// Why a score-based FAIL without ERROR violations stands: the score, or the
// fail-on checks that forced it. Adds the matching blocking reasons.
struct ScoreFailure {
  // Set for a FAIL even when blocking violations exist, but decide_verdict reads it only when
  // there are none.
  bool below_threshold = false;
  // Stays empty when the score is below the threshold, since the low score is then the whole
  // explanation.
  std::vector<std::string> fail_on_checks;
};

// Acts only on a checker FAIL. At most one kind of reason is added: the low score, or else one
// entry per triggered fail-on check. decide_verdict later turns the returned flags into the
// matching reason text.
ScoreFailure record_score_failure(const GateResult& checker,
                                  const ComposeOptions& options,
                                  bool has_blocking, GateVerdictResult& out) {
  ScoreFailure failure;
  if (checker.verdict != GateVerdict::FAIL) return failure;
  // The comparison is strict: with a threshold of 70, a score of 69 is below it and a score of 70
  // is not.
  failure.below_threshold = checker.score < checker.warn_threshold;
  // ERROR violations explain the failure themselves, and decide_verdict adds a reason for them, so
  // no score reason is mixed in.
  if (has_blocking) return failure;
  if (failure.below_threshold) {
    out.blocking_reasons.push_back(
        {.code = std::string(SCORE_BELOW_THRESHOLD),
         .message = "Score " + std::to_string(checker.score) +
                    " below threshold " +
                    std::to_string(checker.warn_threshold)});
    return failure;
  }
  // Without a configured list the FAIL gets no blocking reason here, and decide_verdict falls back
  // to its general score-based text.
  if (!options.fail_on) return failure;
  // The counts cover findings of any severity, but no ERROR finding can be among them because
  // has_blocking has already returned.
  for (const auto& [check_id, count] :
       triggered_fail_on_checks(checker, *options.fail_on)) {
    failure.fail_on_checks.push_back(check_id);
    out.blocking_reasons.push_back(
        {.code = std::string(FAIL_ON_CHECK),
         .check_id = check_id,
         .message = check_id + " is configured to fail the gate (" +
                    std::to_string(count) + " finding(s))"});
  }
  return failure;
}

// Splits the blocking violations in two: each one lands in exactly one list, so the two sizes add
// up to the blocking count. The waiver pointers refer to options.active_waivers, which must not
// change while a match is in use.
struct WaiverMatch {
  std::vector<const Violation*> remaining;
  // Each covered violation with the waiver credited with it.
  std::vector<std::pair<const Violation*, const waiver::Waiver*>> covered;
};

// Credits each violation with at most one waiver, while one waiver may cover several violations.
// Both lists keep the order of the blocking violations.
WaiverMatch match_waivers(const std::vector<const Violation*>& blocking,
                          const ComposeOptions& options) {
  WaiverMatch match;
  for (const Violation* v : blocking) {
    const waiver::Waiver* credited = nullptr;
    // In strict mode no waiver is even tried, so every blocking violation stays in remaining and
    // record_waivers lists the active waivers as unmatched.
    if (!options.strict_no_waiver) {
      // A violation without an entity is passed as "no entity" and not as an entity with an empty
      // name.
      const std::optional<std::string> entity =
          v->entity_id.empty() ? std::nullopt
                               : std::optional<std::string>(v->entity_id);
      for (const waiver::Waiver& w : options.active_waivers) {
        if (w.matches_violation(v->check_id, entity, options.baseline_id)) {
          credited = &w;
          break;
        }
      }
    }
    if (credited)
      match.covered.emplace_back(v, credited);
    else
      match.remaining.push_back(v);
  }
  return match;
}

// Copies the match into the result. A waiver that covers three violations appears once among the
// matched ids, but gives three detail entries and a waived count of 3.
void record_waivers(const WaiverMatch& match, const ComposeOptions& options,
                    GateVerdictResult& out) {
  std::vector<std::string> matched;
  for (const auto& [v, w] : match.covered) {
    if (std::find(matched.begin(), matched.end(), w->waiver_id) == matched.end())
      matched.push_back(w->waiver_id);
    out.applied_waiver_details.push_back({.waiver_id = w->waiver_id,
                                          .finding_key = v->finding_key,
                                          .check_id = v->check_id,
                                          .entity_id = v->entity_id,
                                          .rationale = w->rationale,
                                          .approved_by = w->approved_by,
                                          .expires_at = w->expires_at,
                                          .scope = waiver::to_string(w->scope)});
  }
  // Must come before the loop below, because binary_search needs a sorted range.
  std::sort(matched.begin(), matched.end());
  std::vector<std::string> unmatched;
  // Unmatched means not credited: a waiver that fits a violation already credited to an earlier
  // waiver is listed here too, unless it was credited with another violation.
  for (const waiver::Waiver& w : options.active_waivers)
    if (!std::binary_search(matched.begin(), matched.end(), w.waiver_id))
      unmatched.push_back(w.waiver_id);
  std::sort(unmatched.begin(), unmatched.end());
  out.waived_violation_count = static_cast<long long>(match.covered.size());
  // The copy has to come first, as the next line moves the list away.
  out.matched_waivers = matched;
  out.waiver_refs = std::move(matched);
  out.unmatched_waivers = std::move(unmatched);
}

// Sets the verdict from violations, waivers and score; returns its reason.
std::string decide_verdict(const GateResult& checker, const WaiverMatch& match,
                           const ScoreFailure& failure, GateVerdictResult& out) {
  // A single uncovered ERROR fails the gate. Covered violations get no blocking reason in this
  // case: with one remaining and two covered, the result has one UNWAIVED_ERROR, and the two show
  // only in applied_waiver_details.
  if (!match.remaining.empty()) {
    out.verdict = GateVerdict::FAIL;
    for (const Violation* v : match.remaining)
      out.blocking_reasons.push_back({.code = std::string(UNWAIVED_ERROR),
                                      .check_id = v->check_id,
                                      .entity_id = v->entity_id,
                                      .message = v->message});
    return std::to_string(match.remaining.size()) +
           " unwaived blocking violation(s)";
  }
  // Reached only when every blocking violation is covered. The checker's own verdict is not
  // consulted here, so a checker FAIL also becomes CONDITIONAL.
  if (!match.covered.empty()) {
    out.verdict = GateVerdict::CONDITIONAL;
    out.requires_human_signoff = true;
    for (const auto& [v, w] : match.covered)
      out.blocking_reasons.push_back({.code = std::string(WAIVED_ERROR),
                                      .check_id = v->check_id,
                                      .entity_id = v->entity_id,
                                      .message = v->message,
                                      .waiver_ref = w->waiver_id});
    return std::to_string(match.covered.size()) +
           " blocking violation(s) waived";
  }
  // From here on there are no ERROR violations, so the checker's verdict carries over. The tests
  // below follow the order used in record_score_failure, which keeps the reason text in step with
  // the blocking reasons.
  if (checker.verdict == GateVerdict::FAIL) {
    out.verdict = GateVerdict::FAIL;
    if (failure.below_threshold) return "Score below threshold";
    if (!failure.fail_on_checks.empty())
      return "Fail-on check triggered: " + join(failure.fail_on_checks);
    return "Score-based verdict FAIL";
  }
  if (checker.verdict == GateVerdict::WARN) {
    out.verdict = GateVerdict::WARN;
    return "Score in warning range";
  }
  out.verdict = GateVerdict::PASS;
  return "No violations and score acceptable";
}

// Records one policy rule's trace step and, when it changed the verdict,
// the new verdict and its blocking reason.
void apply_rule(const PolicyAdjustment& adjustment, std::string_view code,
                GateVerdictResult& out, const char* step,
                const char* description, Json input_state) {
  // A present reason, not a comparison of verdicts, marks a rule as having changed something. Both
  // outcomes add a trace step, so a rule that did nothing is still on record.
  const bool changed = adjustment.reason.has_value();
  Json output = Json::object();
  if (changed) {
    out.verdict = adjustment.verdict;
    out.blocking_reasons.push_back(
        {.code = std::string(code), .message = *adjustment.reason});
    output["new_verdict"] = models::to_string(adjustment.verdict);
    output["adjustment_reason"] = *adjustment.reason;
  } else {
    output["verdict_unchanged"] = true;
  }
  out.decision_trace.add_step(step, description, std::move(input_state),
                              std::move(output), changed);
}

// The rules run in sequence, each on the verdict the previous one left. A PASS with
// VERSION_MISMATCH and two new errors goes to WARN and then to FAIL when both switches are on,
// leaving two blocking reasons.
void apply_policy(const GateEvaluationPolicy& policy, GateVerdictResult& out) {
  const GateVerdict before_version = out.verdict;
  apply_rule(policy.apply_version_mismatch_policy(out.verdict, out.delta_status),
             POLICY_VERSION_MISMATCH, out, "policy_version_mismatch",
             "Apply strict version mismatch policy",
             {{"current_verdict", models::to_string(before_version)},
              {"delta_status", out.delta_status},
              {"strict_version", policy.strict_version}});

  // Read again after the first rule, so that this step's input shows a WARN set by it.
  const GateVerdict before_errors = out.verdict;
  apply_rule(policy.apply_fail_on_new_errors_policy(out.verdict, out.delta),
             POLICY_FAIL_ON_NEW_ERRORS, out, "policy_fail_on_new_errors",
             "Apply fail on new errors policy",
             {{"current_verdict", models::to_string(before_errors)},
              {"fail_on_new_errors", policy.fail_on_new_errors},
              {"has_delta", out.delta.has_value()}});
  // A failed gate is not signed off, even when waivers made it CONDITIONAL.
  if (out.verdict == GateVerdict::FAIL) out.requires_human_signoff = false;
}

Json string_array(const std::vector<std::string>& texts) { return Json(texts); }

}  // namespace

Json AppliedWaiverDetail::to_dict() const {
  Json out = Json::object();
  out["waiver_id"] = waiver_id;
  out["finding_key"] = finding_key;
  out["check_id"] = check_id;
  out["entity_id"] = entity_id;
  out["rationale"] = rationale;
  out["approved_by"] = approved_by;
  // Written as null when the waiver has no expiry, so the key is present either way.
  out["expires_at"] = optional_json(expires_at);
  out["scope"] = scope;
  return out;
}

Json BlockingReason::to_dict() const {
  Json out = Json::object();
  out["code"] = code;
  out["check_id"] = check_id;
  out["entity_id"] = entity_id;
  out["message"] = message;
  if (!waiver_ref.empty()) out["waiver_ref"] = waiver_ref;
  return out;
}

std::string BlockingReason::text() const {
  const std::string plain = check_id + ": " + entity_id + " - " + message;
  return waiver_ref.empty() ? plain : "[WAIVED:" + waiver_ref + "] " + plain;
}

std::vector<std::string> GateVerdictResult::blocking_reasons_str() const {
  std::vector<std::string> out;
  for (const BlockingReason& r : blocking_reasons) out.push_back(r.text());
  return out;
}

// Each key is written on every call, with empty arrays or null where there is nothing to report.
Json GateVerdictResult::to_dict() const {
  Json out = Json::object();
  out["verdict"] = models::to_string(verdict);
  out["requires_human_signoff"] = requires_human_signoff;
  out["score"] = score;
  Json reasons = Json::array();
  for (const BlockingReason& r : blocking_reasons)
    reasons.push_back(r.to_dict());
  out["blocking_reasons"] = std::move(reasons);
  out["waiver_refs"] = string_array(waiver_refs);
  out["matched_waivers"] = string_array(matched_waivers);
  out["unmatched_waivers"] = string_array(unmatched_waivers);
  out["expired_waivers"] = string_array(expired_waivers);
  Json details = Json::array();
  for (const AppliedWaiverDetail& d : applied_waiver_details)
    details.push_back(d.to_dict());
  out["applied_waiver_details"] = std::move(details);
  out["violation_count"] = violation_count;
  out["waived_violation_count"] = waived_violation_count;
  out["all_violations_preserved"] = all_violations_preserved;
  out["signoff_status"] = signoff_status;
  out["approval_state"] = approval_state;
  // Both branches yield the same one-line texts, since format_for_artifact also renders through
  // to_list.
  out["decision_trace"] =
      trace_policy ? trace_policy->format_for_artifact(decision_trace)
                   : Json(decision_trace.to_list());
  out["delta"] = delta ? delta->to_dict() : Json(nullptr);
  out["delta_status"] = delta_status;
  return out;
}

// The options are taken by value and stay alive to the end of the call, which keeps the waiver
// pointers in match valid.
GateVerdictResult compose_gate_verdict(const GateResult& checker,
                                       ComposeOptions options) {
  // Worked out before the delta is moved. A moved-from optional still reports a value, but its
  // contents are gone, so later steps must read out.delta.
  const std::string delta_status = delta_status_of(options);
  // Moved, not copied: the delta of a large board holds every finding twice.
  GateVerdictResult out{.score = checker.score,
                        .delta = std::move(options.delta),
                        .delta_status = delta_status,
                        .violation_count =
                            static_cast<long long>(checker.violations.size()),
                        .trace_policy = options.trace_policy};

  const std::vector<const Violation*> blocking = blocking_violations(checker);
  Json blocking_ids = Json::array();
  for (const Violation* v : blocking) blocking_ids.push_back(v->finding_key);
  out.decision_trace.add_step(
      "blocking_violations_check",
      "Identify blocking (ERROR severity) violations",
      {{"total_violations", checker.violations.size()},
       {"strict_no_waiver", options.strict_no_waiver}},
      {{"blocking_violations_count", blocking.size()},
       {"blocking_violation_ids", std::move(blocking_ids)}},
      !blocking.empty());

  // Runs before decide_verdict, which needs its flags to word the reason.
  const ScoreFailure failure =
      record_score_failure(checker, options, !blocking.empty(), out);

  const WaiverMatch match = match_waivers(blocking, options);
  record_waivers(match, options, out);
  // Counts as applied under strict_no_waiver even with nothing covered, because refusing the
  // waivers is itself a decision.
  out.decision_trace.add_step(
      "waiver_application", "Apply active waivers to blocking violations",
      {{"blocking_violations_count", blocking.size()},
       {"active_waivers_count", options.active_waivers.size()},
       {"strict_no_waiver", options.strict_no_waiver}},
      {{"waived_violations_count", match.covered.size()},
       {"remaining_blocking_count", match.remaining.size()},
       {"matched_waiver_ids", string_array(out.matched_waivers)}},
      !match.covered.empty() || options.strict_no_waiver);

  const std::string reason = decide_verdict(checker, match, failure, out);
  // Shows the verdict before any policy rule; a later tightening appears as new_verdict in the
  // policy steps. It is always applied, since some verdict is always set.
  out.decision_trace.add_step(
      "verdict_determination",
      "Determine verdict based on violations and waivers",
      {{"remaining_blocking", match.remaining.size()},
       {"waived_violations", match.covered.size()},
       {"checker_verdict", models::to_string(checker.verdict)},
       {"score", checker.score}},
      {{"verdict", models::to_string(out.verdict)},
       {"reason", reason},
       {"requires_signoff", out.requires_human_signoff}},
      true);

  // Comes last because the rules tighten a finished verdict. The trace has three steps without a
  // policy and five with one.
  if (options.policy) apply_policy(*options.policy, out);
  return out;
}

}  // namespace tarven::verdict
