/*
 * Holds the model types to the rules that filing and comparing findings rest on. A finding's key
 * depends on what the finding is about and not on its wording, the make functions fill in only
 * what was left empty, verdicts have fixed exit codes and texts, and copies of a FindingList share
 * their findings until one copy changes. The same literal key is expected from compute_finding_key
 * and through make_violation, so the two paths cannot drift apart.
 */
#include "models/canonical.h"

#include <gtest/gtest.h>

namespace tarven::models {
namespace {

TEST(ComputeFindingKey, MatchesWorkedExampleAndHint) {
  // A fixed literal, because comparing two calls would still pass if the way keys are derived
  // changed.
  EXPECT_EQ("559e42d169b90b9d", compute_finding_key("COVERAGE_GAP", "component",
                                                    "R1", "no_fmea_coverage"));
  // The location hint is part of the key, so two findings alike in all else but at different pins
  // stay apart.
  EXPECT_NE(compute_finding_key("COVERAGE_GAP", "component", "R1",
                                "no_fmea_coverage"),
            compute_finding_key("COVERAGE_GAP", "component", "R1",
                                "no_fmea_coverage", "pin 2"));
}

TEST(MakeViolation, FillsOnlyAnEmptyKey) {
  const Violation v = make_violation({.check_id = "COVERAGE_GAP",
                                      .entity_id = "R1",
                                      .message = "a",
                                      .entity_type = "component",
                                      .issue_code = "no_fmea_coverage"});
  EXPECT_EQ("559e42d169b90b9d", v.finding_key);
  Violation other = v;
  other.message = "b";
  other.severity = Severity::WARNING;
  other.evidence["x"] = 1;
  // With the copied key left in place, make_violation would return it unchanged and the comparison
  // would prove nothing about message, severity or evidence.
  other.finding_key.clear();
  EXPECT_EQ(v.finding_key, make_violation(other).finding_key);
  EXPECT_EQ("kept", make_violation({.check_id = "COVERAGE_GAP",
                                    .entity_id = "R1",
                                    .finding_key = "kept"})
                        .finding_key);
}

TEST(MakeComponent, IdDefaultsToReference) {
  EXPECT_EQ("R1", make_component({.reference = "R1"}).id);
  EXPECT_EQ("X7", make_component({.reference = "R1", .id = "X7"}).id);
}

TEST(GateVerdict, ExitCodesAndValueTexts) {
  const std::pair<GateVerdict, int> cases[] = {{GateVerdict::PASS, 0},
                                               {GateVerdict::WARN, 10},
                                               {GateVerdict::CONDITIONAL, 20},
                                               {GateVerdict::FAIL, 30}};
  for (const auto& [verdict, code] : cases) {
    EXPECT_EQ(code, exit_code(verdict));
    EXPECT_EQ(verdict, parse<GateVerdict>(to_string(verdict)));
  }
  EXPECT_EQ("component_added", to_string(DiffEventType::COMPONENT_ADDED));
  EXPECT_EQ(FailCategory::RISK_FAIL, parse<FailCategory>("RISK_FAIL"));
  // Text that is not exactly a known value gives an empty result, not the nearest match.
  EXPECT_FALSE(parse<Severity>("Error"));
}

TEST(GateResult, DefaultsAreFreshAndEmpty) {
  GateResult a{.verdict = GateVerdict::FAIL};
  GateResult b{.verdict = GateVerdict::FAIL};
  a.metadata["n"] = 1;
  EXPECT_TRUE(b.metadata.empty());
  EXPECT_EQ(0, b.score);
  EXPECT_EQ(85, b.pass_threshold);
  EXPECT_EQ(60, b.warn_threshold);
}

TEST(FindingList, CopiesShareUntilOneChanges) {
  const Violation r1 = make_violation({.check_id = "COVERAGE_GAP",
                                       .entity_id = "R1",
                                       .message = "R1 uncovered"});
  // Two equal findings, so that pop_back still leaves one and push_back has a front to copy.
  FindingList scored = std::vector<Violation>{r1, r1};
  FindingList filed = scored;
  EXPECT_TRUE(filed.shares_with(scored));

  // Each change, through any holder, leaves the other holder's findings
  // as they were.
  const std::pair<const char*, void (*)(FindingList&)> changes[] = {
      {"element", [](FindingList& l) { l[0].message = "changed"; }},
      {"push_back", [](FindingList& l) { l.push_back(l.front()); }},
      {"pop_back", [](FindingList& l) { l.pop_back(); }},
      {"items_to_change", [](FindingList& l) { l.items_to_change().clear(); }}};
  for (const auto& [name, change] : changes) {
    // A new copy each round starts out shared, so each kind of change has to separate the two by
    // itself.
    FindingList copy = scored;
    change(copy);
    EXPECT_FALSE(copy.shares_with(scored)) << name;
    EXPECT_EQ((std::vector<Violation>{r1, r1}), scored) << name;
    EXPECT_NE(scored, copy) << name;
  }

  // A holder nobody shares with changes in place.
  FindingList own = std::vector<Violation>{r1};
  const Violation* before = &own.front();
  own[0].message = "in place";
  EXPECT_EQ(before, &own.front());

  FindingList empty;
  EXPECT_TRUE(empty.empty());
  // Two empty lists compare equal but do not count as sharing.
  EXPECT_FALSE(empty.shares_with(FindingList()));
  EXPECT_EQ(FindingList(), std::vector<Violation>{});
}

}  // namespace
}  // namespace tarven::models
