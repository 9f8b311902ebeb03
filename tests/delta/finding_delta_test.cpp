/*
 * Checks the comparison of two runs: compute_delta sorts violations by finding key into new,
 * resolved and persistent, and to_dict writes that result as JSON.
 * extract_violations_from_artifact supplies the other end by rebuilding violations from a stored
 * run. The key ties these steps together, since it alone decides whether two findings are the
 * same, so several cases fix how it is computed, kept or filled in.
 */
#include "delta/finding_delta.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/json_io.h"

namespace tarven::delta {
namespace {

using models::Severity;
using models::Violation;

// The members are initialized in the order they are written, so entity_id copies the key before
// the last line moves it away. Setting finding_key directly lets the tests choose keys that are
// easy to sort by eye.
Violation finding(std::string key, std::string message = "m",
                  Severity severity = Severity::ERROR) {
  return models::make_violation({.check_id = "COVERAGE_GAP",
                                 .severity = severity,
                                 .entity_id = "E-" + key,
                                 .message = std::move(message),
                                 .finding_key = std::move(key)});
}

// Keeps the order of the input, so comparing the result also checks how the findings are sorted.
std::vector<std::string> keys(const std::vector<FindingDelta>& findings) {
  std::vector<std::string> out;
  for (const FindingDelta& f : findings) out.push_back(f.finding_key);
  return out;
}

TEST(ComputeDelta, SortsFindingsIntoThreeClassesByKey) {
  // Both lists are out of order on purpose, so the sorted results below cannot come from the input
  // order. k3 and k5 are in both runs, k1 only in the old one, k2 and k4 only in the new one.
  const std::vector<Violation> previous = {finding("k5"), finding("k1"),
                                           finding("k3", "old text")};
  const std::vector<Violation> current = {
      finding("k4"), finding("k3", "new text", Severity::WARNING),
      finding("k2"), finding("k5")};
  const DeltaResult delta = compute_delta(
      previous, current, {.base_run_id = "run-a", .current_run_id = "run-b"});
  EXPECT_EQ("run-a", delta.base_run_id);
  EXPECT_EQ("run-b", delta.current_run_id);
  EXPECT_EQ(std::vector<std::string>({"k2", "k4"}), keys(delta.new_findings));
  EXPECT_EQ(std::vector<std::string>({"k1"}), keys(delta.resolved_findings));
  EXPECT_EQ(std::vector<std::string>({"k3", "k5"}),
            keys(delta.persistent_findings));
  // New findings count as regressions and resolved ones as improvements. The total includes the
  // persistent ones: 2 + 1 + 2 = 5.
  EXPECT_EQ(2u, delta.regression_count());
  EXPECT_EQ(1u, delta.improvement_count());
  EXPECT_EQ(5u, delta.total_delta_count());
  EXPECT_EQ("", delta.schema_version);

  // Only the key is compared: a changed message and severity stay persistent.
  const FindingDelta& k3 = delta.persistent_findings[0];
  EXPECT_EQ(FindingDeltaType::PERSISTENT, k3.delta_type);
  EXPECT_EQ("new text", k3.current->message);
  EXPECT_EQ("old text", k3.previous->message);
  // A new finding has no previous side and a resolved one no current side, so code that reads
  // either has to check first.
  EXPECT_FALSE(delta.new_findings[0].previous.has_value());
  EXPECT_FALSE(delta.resolved_findings[0].current.has_value());
}

// No finding_key is given here, so make_violation has to compute it. Had the message gone into the
// key, a reworded text would show up as one resolved and one new finding.
TEST(ComputeDelta, ComputedKeyIgnoresMessageText) {
  auto make = [](std::string message) {
    return models::make_violation({.check_id = "ORPHAN_FMEA",
                                   .entity_id = "FM-7",
                                   .message = std::move(message),
                                   .entity_type = "fmea_row",
                                   .issue_code = "orphan",
                                   .location_hint = "row 7"});
  };
  const DeltaResult delta = compute_delta({make("before")}, {make("after")});
  EXPECT_TRUE(delta.new_findings.empty());
  EXPECT_TRUE(delta.resolved_findings.empty());
  ASSERT_EQ(1u, delta.persistent_findings.size());
}

// Three entries with two distinct keys must count as 2. Of the entries that share a key the last
// one is kept, on either side of the comparison.
TEST(ComputeDelta, CountsDistinctKeysAndTheLastDuplicateWins) {
  const std::vector<Violation> same = {finding("a", "first"), finding("b"),
                                       finding("a", "second")};
  const DeltaResult identical = compute_delta(same, same);
  EXPECT_TRUE(identical.new_findings.empty());
  EXPECT_TRUE(identical.resolved_findings.empty());
  EXPECT_EQ(2u, identical.total_delta_count());

  const DeltaResult fresh = compute_delta({}, same);
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(std::vector<std::string>({"a", "b"}), keys(fresh.new_findings));
  EXPECT_EQ("second", fresh.new_findings[0].current->message);

  const DeltaResult gone = compute_delta(same, {});
  EXPECT_EQ(std::vector<std::string>({"a", "b"}), keys(gone.resolved_findings));
  EXPECT_EQ("second", gone.resolved_findings[0].previous->message);
  EXPECT_EQ(0u, compute_delta({}, {}).total_delta_count());
}

TEST(DeltaResultToDict, WritesOnlyThePresentSides) {
  Violation before = finding("k1", "was");
  before.entity_type = "component";
  before.issue_code = "no_fmea_coverage";
  before.recommended_action = "not repeated";
  before.evidence["x"] = 1;
  // The copy carries the key k1 along, so the two versions are matched as one persistent finding
  // although message and severity differ.
  Violation now = before;
  now.message = "is";
  now.severity = Severity::WARNING;
  const DeltaResult delta =
      compute_delta({before, finding("k0")}, {now, finding("k2", "fresh")},
                    {.base_run_id = "run-1"});
  // recommended_action and evidence are set above but must be absent here: a side holds only what
  // identifies the finding, plus severity and message. An absent side is left out and not written
  // as null.
  const Json expected = util::parse_json(R"({
    "base_run_id": "run-1", "current_run_id": "", "schema_version": "",
    "new_count": 1, "resolved_count": 1, "persistent_count": 1,
    "new_findings": [{"delta_type": "new", "finding_key": "k2",
      "current": {"check_id": "COVERAGE_GAP", "entity_id": "E-k2",
        "entity_type": "", "issue_code": "", "location_hint": "",
        "severity": "error", "message": "fresh"}}],
    "resolved_findings": [{"delta_type": "resolved", "finding_key": "k0",
      "previous": {"check_id": "COVERAGE_GAP", "entity_id": "E-k0",
        "entity_type": "", "issue_code": "", "location_hint": "",
        "severity": "error", "message": "m"}}],
    "persistent_findings": [{"delta_type": "persistent", "finding_key": "k1",
      "current": {"check_id": "COVERAGE_GAP", "entity_id": "E-k1",
        "entity_type": "component", "issue_code": "no_fmea_coverage",
        "location_hint": "", "severity": "warning", "message": "is"},
      "previous": {"check_id": "COVERAGE_GAP", "entity_id": "E-k1",
        "entity_type": "component", "issue_code": "no_fmea_coverage",
        "location_hint": "", "severity": "error", "message": "was"}}]
  })");
  // Rendered text compares key order too.
  EXPECT_EQ(util::render_document(expected),
            util::render_document(delta.to_dict()));
}

TEST(ExtractViolationsFromArtifact, RebuildsStoredViolations) {
  // The three entries show a full record, one with an unknown severity and no key, and one with
  // hardly any fields and an empty key.
  const Json artifact = util::parse_json(R"({"violations": [
    {"check_id": "COVERAGE_GAP", "severity": "error", "entity_id": "R1",
     "message": "m", "recommended_action": "a", "evidence": {"n": 2},
     "entity_type": "component", "issue_code": "no_fmea_coverage",
     "location_hint": "", "finding_key": "stored-key"},
    {"check_id": "COVERAGE_GAP", "severity": "critical", "entity_id": "R1",
     "entity_type": "component", "issue_code": "no_fmea_coverage"},
    {"check_id": "ORPHAN_FMEA", "finding_key": ""}
  ]})");
  const std::vector<Violation> got = extract_violations_from_artifact(artifact);
  ASSERT_EQ(3u, got.size());
  // A stored key is taken over as it is, even though it is not the one that would be computed from
  // the fields.
  EXPECT_EQ((Violation{.check_id = "COVERAGE_GAP",
                       .severity = Severity::ERROR,
                       .entity_id = "R1",
                       .message = "m",
                       .recommended_action = "a",
                       .evidence = {{"n", 2}},
                       .entity_type = "component",
                       .issue_code = "no_fmea_coverage",
                       .finding_key = "stored-key"}),
            got[0]);
  // An unknown severity such as 'critical' becomes WARNING, the same as a missing one does below.
  EXPECT_EQ(Severity::WARNING, got[1].severity);
  // Written out as a literal, so that a change in how keys are computed fails here. With other
  // keys, findings from stored runs would no longer match those of new runs.
  EXPECT_EQ("559e42d169b90b9d", got[1].finding_key);
  EXPECT_EQ(Json::object(), got[1].evidence);
  EXPECT_EQ(Severity::WARNING, got[2].severity);
  // An empty stored key counts as missing and is computed, with empty texts in place of the absent
  // fields.
  EXPECT_EQ(models::compute_finding_key("ORPHAN_FMEA", "", "", ""),
            got[2].finding_key);
  // An artifact without the 'violations' key is valid and simply has none; only a value of the
  // wrong type is refused.
  EXPECT_TRUE(extract_violations_from_artifact(Json::object()).empty());
}

TEST(ExtractViolationsFromArtifact, RefusesElementsOfTheWrongShape) {
  using testing::expect_error;
  // One bad element refuses the whole artifact instead of being skipped. The index in the message
  // counts from 0, so 'violation 1' is the second element.
  expect_error<ViolationExtractionError>(
      [] {
        extract_violations_from_artifact(
            util::parse_json(R"({"violations": [{"check_id": "X"}, "oops"]})"));
      },
      "Run artifact violation 1 is not a JSON object");
  expect_error<ViolationExtractionError>(
      [] {
        extract_violations_from_artifact(
            util::parse_json(R"({"violations": {"check_id": "X"}})"));
      },
      "Run artifact 'violations' is not an array");
  expect_error<ViolationExtractionError>(
      [] { extract_violations_from_artifact(Json::array()); },
      "Run artifact is not a JSON object");
}

}  // namespace
}  // namespace tarven::delta
