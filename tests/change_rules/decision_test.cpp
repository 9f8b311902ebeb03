/*
 * Checks how fired rule results and diff events become one gate result. Severities alone choose
 * the verdict, the results are split into errors and warnings, and the metadata carries counts and
 * a timestamp. A fixed clock makes that timestamp predictable.
 */
#include "change_rules/decision.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarven::change_rules {
namespace {

using models::DiffEvent;
using models::GateVerdict;
using models::RuleResult;
using models::Severity;

// Results differ only in entity and severity, so the entity shows which one landed in which list.
RuleResult result(std::string entity, Severity severity) {
  return {.rule_id = "TRACE_NEW_COMPONENT",
          .severity = severity,
          .message = "m",
          .entity_id = std::move(entity)};
}

// Only the microsecond varies, because the timestamp text depends on whether it is zero.
util::TimePoint at(int microsecond) {
  return util::from_utc_parts({.year = 2026,
                               .month = 3,
                               .day = 25,
                               .hour = 7,
                               .minute = 30,
                               .microsecond = microsecond});
}

TEST(Decide, VerdictFromTheSeveritiesThatFired) {
  const RuleResult e1 = result("U1", Severity::ERROR);
  const RuleResult e2 = result("U2", Severity::ERROR);
  const RuleResult w1 = result("F1", Severity::WARNING);
  struct Case {
    const char* name;
    std::vector<RuleResult> results;
    GateVerdict verdict;
    std::vector<RuleResult> errors;
    std::vector<RuleResult> warnings;
  };
  // The split keeps input order and duplicates: from w1, e2, w1, e1 come the errors e2, e1 and the
  // warnings w1, w1. A single error outweighs the warnings.
  const std::vector<Case> cases = {
      {"nothing", {}, GateVerdict::PASS, {}, {}},
      {"warning only", {w1}, GateVerdict::WARN, {}, {w1}},
      {"error among warnings",
       {w1, e2, w1, e1},
       GateVerdict::FAIL,
       {e2, e1},
       {w1, w1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto gate = decide(c.results, {}, util::fixed_clock(at(0)));
    EXPECT_EQ(c.verdict, gate.verdict);
    EXPECT_EQ(c.errors, gate.errors);
    EXPECT_EQ(c.warnings, gate.warnings);
  }
}

TEST(Decide, MetadataAndDiffSummary) {
  const std::vector<DiffEvent> events = {
      {.entity_type = "component", .entity_id = "U1"},
      {.entity_type = "component", .entity_id = "U2"}};
  const auto gate = decide({result("F1", Severity::WARNING)}, events,
                           util::fixed_clock(at(120)));
  EXPECT_EQ(events, gate.diff_summary);
  EXPECT_EQ(Json::parse(R"({"version":"0.1.0",
                            "timestamp":"2026-03-25T07:30:00.000120+00:00",
                            "total_diff_events":2,"total_errors":0,
                            "total_warnings":1})"),
            gate.metadata);
  // No score in a change-based result: everything else keeps its default.
  models::GateResult expected{.verdict = GateVerdict::WARN,
                              .warnings = gate.warnings,
                              .diff_summary = events,
                              .metadata = gate.metadata};
  // Comparing the whole struct catches a field that is set without being expected here.
  EXPECT_EQ(expected, gate);

  // With zero microseconds the fraction is left out altogether, whereas 120 is written as .000120.
  const auto whole_second = decide({}, {}, util::fixed_clock(at(0)));
  EXPECT_EQ("2026-03-25T07:30:00+00:00", whole_second.metadata["timestamp"]);
}

}  // namespace
}  // namespace tarven::change_rules
