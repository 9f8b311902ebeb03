/*
 * Groups findings by check id and turns the counts into weighted deductions from 100, once over
 * everything and once per category, then derives a verdict from the overall score and the
 * configured gate. The scoring function builds the breakdown and total first, because score and
 * verdict depend on them, then the sub-scores and summary, and moves the findings into the result
 * last. A short hash of the weights goes into the summary to record what the score was computed
 * with.
 */
#include "scoring/score.h"

#include <algorithm>
#include <utility>
#include <map>

#include "util/hash.h"

namespace tarven::scoring {

using models::GateVerdict;
using models::Violation;

// Each outer element is a two-item list that starts with a string, so Json builds an object from
// them; the inner lists hold only plain strings and become arrays.
const Json COVERAGE_DISCLAIMER = {
    {"measured",
     {"BOM\u2194FMEA coverage", "FMEA completeness (severity/detection)",
      "Netlist\u2194FMEA connectivity", "Component\u2194FMEA consistency",
      "Safety-critical control coverage"}},
    {"not_measured",
     {"Test execution results", "Field reliability evidence",
      "EMC/thermal/mechanical compliance", "Manufacturing process capability",
      "Customer-specific requirements",
      "Regulatory compliance (ISO 26262, IEC 61508, etc.)"}}};

std::string_view category_of(std::string_view check_id) {
  for (const auto& [id, category] : CHECK_CATEGORIES)
    if (id == check_id) return category;
  return "completeness";
}

namespace {

// Violations per check id, in code-point order of the id.
std::map<std::string, long long> count_by_check(
    const std::vector<Violation>& violations) {
  std::map<std::string, long long> counts;
  for (const auto& v : violations) ++counts[v.check_id];
  return counts;
}

// First match wins: a fail_on check fires whatever the score, severity or
// weight; then the thresholds, so a score equal to one is on its upper side.
GateVerdict determine_verdict(long long score,
                              const std::vector<Violation>& violations,
                              long long pass_score, long long warn_score,
                              const std::vector<std::string>& fail_on) {
  for (const auto& v : violations)
    if (std::find(fail_on.begin(), fail_on.end(), v.check_id) != fail_on.end())
      return GateVerdict::FAIL;
  // With warn_score 60 and pass_score 80, a score of 59 fails, 60 and 79 warn, and 80 passes.
  if (score < warn_score) return GateVerdict::FAIL;
  if (score < pass_score) return GateVerdict::WARN;
  return GateVerdict::PASS;
}

// Each category is its own 100-point deduction score; max_deduction, ten
// findings of every check in the category, is reported and scales nothing.
std::vector<models::SubScore> calculate_sub_scores(
    const std::vector<Violation>& violations, const config::WeightMap& weights) {
  std::vector<models::SubScore> subs;
  for (std::string_view category : SUB_SCORE_CATEGORIES)
    subs.push_back({.category = std::string(category)});
  // Returns a reference into subs, which stays valid because nothing is added to subs after this
  // point. The last return serves only a category that SUB_SCORE_CATEGORIES lacks.
  auto sub_of = [&](std::string_view check_id) -> models::SubScore& {
    const std::string_view category = category_of(check_id);
    for (auto& sub : subs)
      if (sub.category == category) return sub;
    return subs.front();
  };
  for (const auto& [id, weight] : weights)
    sub_of(id).max_deduction += 10 * weight;
  for (const auto& [id, count] : count_by_check(violations)) {
    auto& sub = sub_of(id);
    sub.actual_deduction += count * config::weight_of(weights, id);
    sub.violation_count += count;
  }
  // The floor applies to each category alone: 60 points deducted in each of two categories leave
  // both at 40, while the overall score, 100 - 120, is held at 0.
  for (auto& sub : subs) sub.score = std::max(0LL, 100 - sub.actual_deduction);
  return subs;
}

// A JSON string with every non-ASCII character as \uXXXX (surrogate pairs
// above the BMP), as the hashed text is defined; check ids are ASCII anyway.
std::string ascii_json_string(const std::string& text) {
  // By default dump throws on invalid UTF-8; with replace, a malformed id still yields text to
  // hash.
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

models::GateResult calculate_score(std::vector<Violation> violations,
                                   const config::Config& config) {
  const auto& weights = config.scoring.weights;
  models::GateResult result;
  long long total_deduction = 0;
  for (const auto& [id, count] : count_by_check(violations)) {
    const long long weight = config::weight_of(weights, id);
    const long long deducted = count * weight;
    total_deduction += deducted;
    result.score_breakdown.push_back(
        {.check_id = id, .count = count, .weight = weight, .deducted = deducted});
  }
  // Only the score is floored. total_deduction keeps the full sum, so the summary still shows how
  // far past 100 the findings went.
  result.score = std::max(0LL, 100 - total_deduction);
  result.verdict =
      determine_verdict(result.score, violations, config.gate.pass_score,
                        config.gate.warn_score, config.gate.fail_on);
  result.sub_scores = calculate_sub_scores(violations, weights);
  result.pass_threshold = config.gate.pass_score;
  result.warn_threshold = config.gate.warn_score;

  const auto errors = std::count_if(
      violations.begin(), violations.end(),
      [](const Violation& v) { return v.severity == models::Severity::ERROR; });
  // Whatever is not an ERROR counts as a warning, so the two numbers add up to total_violations.
  result.summary = {.errors = static_cast<long long>(errors),
                    .warnings = static_cast<long long>(violations.size()) -
                                static_cast<long long>(errors),
                    .total_violations =
                        static_cast<long long>(violations.size()),
                    .total_deduction = total_deduction,
                    .score_model_version = SCORE_MODEL_VERSION,
                    .rule_set_version = RULE_SET_VERSION,
                    .weights_hash = compute_weights_hash(weights)};
  // Moved only at the end, since the verdict, sub-scores and counts above all read violations.
  result.violations = std::move(violations);
  return result;
}

std::string compute_weights_hash(const config::WeightMap& weights) {
  // Sorted by code point; an id given twice keeps its later weight.
  std::map<std::string, long long> sorted;
  for (const auto& [id, weight] : weights) sorted[id] = weight;
  std::string text = "{";
  for (const auto& [id, weight] : sorted) {
    // The text is longer than its opening brace once a pair is in, so the first pair gets no
    // comma: weights A=5 and B=10 give {"A": 5, "B": 10}.
    if (text.size() > 1) text += ", ";
    text += ascii_json_string(id) + ": " + std::to_string(weight);
  }
  text += "}";
  return util::sha256_hex(text).substr(0, 8);
}

bool check_score_model_compatibility(const Json& current_version,
                                     const Json& previous_version) {
  if (!current_version.is_string() || !previous_version.is_string())
    return false;
  // Without a dot, find gives npos and substr keeps the whole text, so "2" matches "2.1". The
  // parts compare as text, not as numbers: "1.0" matches "1.4" but not "01.0".
  auto major = [](const std::string& version) {
    return version.substr(0, version.find('.'));
  };
  return major(current_version.get<std::string>()) ==
         major(previous_version.get<std::string>());
}

}  // namespace tarven::scoring
