/*
 * Checks how findings become a score out of 100, a gate verdict, a breakdown per check and a
 * sub-score per category. found builds the violations and config_with the configuration that
 * calculate_score takes; the printers make failed comparisons readable. The last tests cover the
 * weights hash, the version comparison and the disclaimer. Many expected numbers rest on the
 * default weights, so changing a default means changing these tables too.
 */
#include "scoring/score.h"

#include <gtest/gtest.h>

#include "util/hash.h"

namespace tarven::models {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of the
// type it prints.
void PrintTo(const SubScore& s, std::ostream* os) {
  *os << "{" << s.category << " score=" << s.score << " max=" << s.max_deduction
      << " actual=" << s.actual_deduction << " count=" << s.violation_count
      << "}";
}

void PrintTo(const ScoreBreakdown& b, std::ostream* os) {
  *os << "{" << b.check_id << " count=" << b.count << " weight=" << b.weight
      << " deducted=" << b.deducted << "}";
}

}  // namespace tarven::models

namespace tarven::scoring {
namespace {

using models::GateVerdict;
using models::Severity;
using models::SubScore;
using models::Violation;

// count violations of each check id, in the order given.
std::vector<Violation> found(std::vector<std::pair<std::string, int>> counts,
                             Severity severity = Severity::ERROR) {
  // Findings of one id come out together, and the entity number restarts with each id: two of A
  // and one of B give A0, A1, B0.
  std::vector<Violation> out;
  for (const auto& [id, count] : counts)
    for (int i = 0; i < count; ++i)
      out.push_back({.check_id = id,
                     .severity = severity,
                     .entity_id = id + std::to_string(i)});
  return out;
}

config::Config config_with(config::WeightMap weights,
                           std::vector<std::string> fail_on = {},
                           long long pass = 85, long long warn = 60) {
  // The given weights replace the default ones whole, so a check left out of the list has no
  // configured weight.
  config::Config c;
  c.scoring.weights = std::move(weights);
  c.gate = {.pass_score = pass, .warn_score = warn, .fail_on = fail_on};
  return c;
}

TEST(CalculateScore, NoViolationsIsAFullPass) {
  const config::Config config;
  const auto result = calculate_score({}, config);
  EXPECT_EQ(100, result.score);
  EXPECT_EQ(GateVerdict::PASS, result.verdict);
  EXPECT_TRUE(result.score_breakdown.empty());
  // max_deduction is set although nothing was found, because it comes from the weights and not
  // from the findings.
  const std::vector<SubScore> subs = {
      {.category = "completeness", .score = 100, .max_deduction = 390},
      {.category = "consistency", .score = 100, .max_deduction = 170},
      {.category = "safety", .score = 100, .max_deduction = 280}};
  EXPECT_EQ(subs, result.sub_scores);
  EXPECT_EQ((models::ScoreSummary{.score_model_version = "1.0",
                                  .rule_set_version = "0.4",
                                  .weights_hash = "1d5afbc6"}),
            result.summary);
  EXPECT_EQ(85, result.pass_threshold);
  EXPECT_EQ(60, result.warn_threshold);
}

TEST(CalculateScore, DeductsWeightsAndNeverGoesBelowZero) {
  const config::Config defaults;
  auto violations = found({{"SAFETY_NO_TEST", 5}});
  auto orphan = found({{"ORPHAN_FMEA", 1}}, Severity::WARNING);
  // The warning goes in among the errors, so that the input order, which result.violations must
  // keep, differs from the id order of the breakdown.
  violations.insert(violations.begin() + 2, orphan.begin(), orphan.end());
  const auto result = calculate_score(violations, defaults);
  // Five times 20 plus 5 makes 105. The score stops at 0, while total_deduction keeps the full
  // sum.
  EXPECT_EQ(0, result.score);
  EXPECT_EQ(105, result.summary.total_deduction);
  EXPECT_EQ(5, result.summary.errors);
  EXPECT_EQ(1, result.summary.warnings);
  EXPECT_EQ(6, result.summary.total_violations);
  EXPECT_EQ(violations, result.violations);
  const std::vector<models::ScoreBreakdown> breakdown = {
      {.check_id = "ORPHAN_FMEA", .count = 1, .weight = 5, .deducted = 5},
      {.check_id = "SAFETY_NO_TEST", .count = 5, .weight = 20, .deducted = 100}};
  EXPECT_EQ(breakdown, result.score_breakdown);
}

TEST(CalculateScore, VerdictBoundaries) {
  struct Case {
    const char* name;
    std::vector<Violation> violations;
    config::Config config;
    long long score;
    GateVerdict verdict;
  };
  const config::Config defaults;
  // Weight 1 per finding of X makes the score 100 minus the count.
  auto points = [](int deduction) { return found({{"X", deduction}}); };
  const config::Config unit = config_with({{"X", 1}, {"Y", 0}}, {"Y"});
  // Both thresholds are inclusive: 85 passes and 60 warns. A fail_on finding overrides the score:
  // COVERAGE_GAP leaves 100 - 15 = 85, enough to pass, yet the verdict is FAIL. In the last case
  // 90 is below the configured 91 and fails, though the default thresholds would pass it.
  const Case cases[] = {
      {"11 deducted", found({{"ORPHAN_FMEA", 1}, {"MISSING_CAUSE", 1}}),
       defaults, 89, GateVerdict::PASS},
      {"24 deducted", found({{"COMPONENT_MISMATCH", 2}}), defaults, 76,
       GateVerdict::WARN},
      {"fail_on wins over the score", found({{"COVERAGE_GAP", 1}}), defaults,
       85, GateVerdict::FAIL},
      {"exactly pass_score", points(15), unit, 85, GateVerdict::PASS},
      {"one below pass_score", points(16), unit, 84, GateVerdict::WARN},
      {"exactly warn_score", points(40), unit, 60, GateVerdict::WARN},
      {"one below warn_score", points(41), unit, 59, GateVerdict::FAIL},
      {"fail_on at weight 0 and severity warning",
       found({{"Y", 1}}, Severity::WARNING), unit, 100, GateVerdict::FAIL},
      {"thresholds from the configuration", points(10),
       config_with({{"X", 1}}, {}, 95, 91), 90, GateVerdict::FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = calculate_score(c.violations, c.config);
    EXPECT_EQ(c.score, result.score);
    EXPECT_EQ(c.verdict, result.verdict);
  }
}

TEST(CalculateScore, BreakdownInCheckIdOrderWithUnknownChecksAtZero) {
  const auto result = calculate_score(
      found({{"COVERAGE_GAP", 1}, {"UNKNOWN", 2}, {"COMPONENT_MISMATCH", 1}}),
      config::Config{});
  const std::vector<models::ScoreBreakdown> breakdown = {
      {.check_id = "COMPONENT_MISMATCH", .count = 1, .weight = 12, .deducted = 12},
      {.check_id = "COVERAGE_GAP", .count = 1, .weight = 15, .deducted = 15},
      {.check_id = "UNKNOWN", .count = 2, .weight = 0, .deducted = 0}};
  EXPECT_EQ(breakdown, result.score_breakdown);
  // UNKNOWN deducts nothing, but its two findings count under completeness beside the one
  // COVERAGE_GAP, which makes 3. COMPONENT_MISMATCH belongs to another category and adds neither
  // to this count nor to the 15.
  EXPECT_EQ(3, result.sub_scores[0].violation_count);
  EXPECT_EQ(15, result.sub_scores[0].actual_deduction);
}

TEST(CalculateScore, SubScoresDeductPerCategory) {
  struct Case {
    const char* name;
    std::vector<Violation> violations;
    std::vector<SubScore> expected;
  };
  // After the category come score, max_deduction, actual_deduction and violation_count. A
  // sub-score is 100 less the category's own deduction, not scaled by the maximum: 15 of 390 gives
  // 85. In the second case completeness loses 106 and stops at 0, with the 106 kept as the actual
  // deduction.
  const Case cases[] = {{"coverage gap and safety test",
                         found({{"COVERAGE_GAP", 1}, {"SAFETY_NO_TEST", 1}}),
                         {{"completeness", 85, 390, 15, 1},
                          {"consistency", 100, 170, 0, 0},
                          {"safety", 80, 280, 20, 1}}},
                        {"unlisted checks count as completeness and floor at 0",
                         found({{"SOD_INCONSISTENCY", 12},
                                {"MISSING_CAUSE", 1},
                                {"DUPLICATE_FAILURE_MODE", 1},
                                {"ORPHAN_FMEA", 3}}),
                         {{"completeness", 0, 390, 106, 14},
                          {"consistency", 85, 170, 15, 3},
                          {"safety", 100, 280, 0, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, calculate_score(c.violations, {}).sub_scores);
  }
  // max_deduction follows the configured weights, disabled ones adding 0.
  const auto custom =
      calculate_score({}, config_with({{"SAFETY_NO_TEST", 0},
                                       {"SEVERITY_NO_CONTROL", 3},
                                       {"NEW_CHECK", 2}}));
  // The maximum is ten times the sum of the category's weights: NEW_CHECK at 2 gives 20 here, and
  // 3 plus 0 gives 30 for safety. No consistency check is configured, hence 0.
  EXPECT_EQ(20, custom.sub_scores[0].max_deduction);
  EXPECT_EQ(0, custom.sub_scores[1].max_deduction);
  EXPECT_EQ(30, custom.sub_scores[2].max_deduction);
}

TEST(ComputeWeightsHash, SortsKeysAndFollowsEveryWeight) {
  const auto& defaults = config::default_weights();
  EXPECT_EQ("1d5afbc6", compute_weights_hash(defaults));
  // The reversed copy differs in order alone, so an equal hash shows that the keys are sorted
  // before hashing.
  config::WeightMap reversed(defaults.rbegin(), defaults.rend());
  EXPECT_EQ("1d5afbc6", compute_weights_hash(reversed));
  config::WeightMap changed = defaults;
  changed[3].second += 1;
  EXPECT_NE("1d5afbc6", compute_weights_hash(changed));
  // Keys in code-point order, non-ASCII escaped.
  EXPECT_EQ(util::sha256_hex(R"({"A": 1})").substr(0, 8),
            compute_weights_hash({{"A", 1}}));
  // In the raw string the escape stays as six characters, and those are hashed; in the ordinary
  // literal it is the letter itself. Z goes first because 0x5A is below 0xC4.
  EXPECT_EQ(util::sha256_hex(R"({"Z": -2, "\u00c4": 1})").substr(0, 8),
            compute_weights_hash({{"Z", -2}, {"\u00c4", 1}}));
  EXPECT_EQ(util::sha256_hex("{}").substr(0, 8), compute_weights_hash({}));
}

TEST(CheckScoreModelCompatibility, ComparesMajorParts) {
  EXPECT_TRUE(check_score_model_compatibility("1.0", "1.7"));
  EXPECT_TRUE(check_score_model_compatibility("2", "2.1"));
  EXPECT_FALSE(check_score_model_compatibility("1.0", "2.0"));
  // The major part is compared whole: 10 starts with 1 but is another major version.
  EXPECT_FALSE(check_score_model_compatibility("1.0", "10.0"));
  // A version that is not a string, here null and then a number, gives false and not an error.
  EXPECT_FALSE(check_score_model_compatibility("1.0", Json()));
  EXPECT_FALSE(check_score_model_compatibility(1.0, "1.0"));
}

TEST(CoverageDisclaimer, ListsMeasuredAndNotMeasured) {
  // The j delimiter is needed because the text holds a closing parenthesis followed by a quote,
  // which would end a plain raw string early.
  EXPECT_EQ(Json::parse(R"j({
    "measured": ["BOM\u2194FMEA coverage",
                 "FMEA completeness (severity/detection)",
                 "Netlist\u2194FMEA connectivity",
                 "Component\u2194FMEA consistency",
                 "Safety-critical control coverage"],
    "not_measured": ["Test execution results", "Field reliability evidence",
                     "EMC/thermal/mechanical compliance",
                     "Manufacturing process capability",
                     "Customer-specific requirements",
                     "Regulatory compliance (ISO 26262, IEC 61508, etc.)"]})j"),
            COVERAGE_DISCLAIMER);
  EXPECT_EQ("measured", COVERAGE_DISCLAIMER.begin().key());
  EXPECT_EQ("safety", category_of("SEVERITY_NO_CONTROL"));
  EXPECT_EQ("completeness", category_of("MISSING_CAUSE"));
}

}  // namespace
}  // namespace tarven::scoring
