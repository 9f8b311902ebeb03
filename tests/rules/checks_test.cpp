/*
 * Checks the assembled set of checks and the functions that run it over plain vectors. The
 * registry's attributes are held to a literal table, then one small project that trips every check
 * is run and reduced to check ids. Comparing these with config::check_ids() proves both the order
 * of the findings and that each check gave exactly one. Weights and left-out connections then
 * remove single ids from that list.
 */
#include "rules/checks.h"

#include <gtest/gtest.h>

#include "rules/check_support.h"

namespace tarven::rules {
namespace {

using models::FMEAItem;
using models::Severity;

TEST(CreateDefaultRegistry, ListsTheNineChecksInOrder) {
  struct Row {
    const char* id;
    const char* category;
    Severity severity;
    const char* description;
  };
  const Row rows[] = {
      {"COVERAGE_GAP", "completeness", Severity::ERROR,
       "BOM component has no linked DFMEA entry"},
      {"COMPONENT_MISMATCH", "consistency", Severity::ERROR,
       "BOM value/part number does not match FMEA item description"},
      {"ORPHAN_FMEA", "consistency", Severity::WARNING,
       "FMEA references a component not present in BOM"},
      {"SEVERITY_NO_CONTROL", "safety", Severity::WARNING,
       "High severity item with no detection control specified"},
      {"CONNECTIVITY_GAP", "completeness", Severity::WARNING,
       "Connected component pair not covered in FMEA effect chain"},
      {"SAFETY_NO_TEST", "safety", Severity::ERROR,
       "Safety-relevant FMEA item with no detection control"},
      {"SOD_INCONSISTENCY", "consistency", Severity::WARNING,
       "S/O/D values inconsistent with assigned AP rating"},
      {"MISSING_CAUSE", "completeness", Severity::WARNING,
       "Failure mode has no failure cause documented"},
      {"DUPLICATE_FAILURE_MODE", "consistency", Severity::WARNING,
       "Same failure mode text appears multiple times for the same item"}};
  // The index in rows is the registration order, so moving a check in the registry means moving
  // its row here.
  const RuleRegistry registry = create_default_registry();
  const auto rules = registry.list_rules();
  // Stops the test on a wrong count, since the loop below uses the same index for both lists.
  ASSERT_EQ(9u, rules.size());
  ASSERT_EQ(9u, registry.rule_count());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(rows[i].id, rules[i]->rule_id());
    EXPECT_EQ(rows[i].category, rules[i]->category());
    EXPECT_EQ(rows[i].severity, rules[i]->default_severity());
    EXPECT_EQ(rows[i].description, rules[i]->description());
  }
  // A check added to the registry but not to the configuration's id list, or the reverse, shows up
  // here.
  EXPECT_EQ(config::check_ids().size(), rules.size());
}

// One finding of every check: a high-severity safety row with neither
// control nor cause, recorded L, linking an orphan; a mismatching item; an
// uncovered BOM part; an uncovered connection; a repeated failure mode.
struct Project {
  std::vector<models::Component> components = {
      models::make_component({.reference = "R1", .value = "10k"}),
      models::make_component({.reference = "C9", .value = "1u"})};
  // F1 causes most of the findings. F2 has a cause and a control and links nothing, so it adds
  // only the repeated mode: "open" equals "Open" once upper-cased.
  std::vector<FMEAItem> fmea = {{.id = "F1",
                                 .item = "Pull-up",
                                 .failure_mode = "Open",
                                 .severity = 9,
                                 .occurrence = 4,
                                 .linked_components = {"R1", "U9"}},
                                {.id = "F2",
                                 .item = "Pull-up",
                                 .failure_mode = "open",
                                 .failure_cause = "Crack",
                                 .detection_control = "ICT"}};
  // R1 is linked by F1 but C9 by no row, so the pair stays uncovered.
  std::vector<models::Connection> connections = {
      {.from_ref = "R1", .to_ref = "C9", .net_name = "VCC"}};
};

// Keeps repeated ids, so a check that reports twice makes the comparison with the id list fail.
std::vector<std::string> check_ids_of(
    const std::vector<models::Violation>& found) {
  std::vector<std::string> ids;
  for (const auto& v : found) ids.push_back(v.check_id);
  return ids;
}

TEST(RunAllChecks, FindingsComeInCheckOrderAndFollowTheWeights) {
  const Project p;
  EXPECT_EQ(config::check_ids(),
            check_ids_of(run_all_checks(p.components, p.fmea, p.connections)));

  config::Config config;
  // Changes one default weight and leaves the others, because a map holding only this id would
  // disable the rest.
  for (auto& [id, weight] : config.scoring.weights)
    if (id == "MISSING_CAUSE") weight = 0;
  std::vector<std::string> without_cause = config::check_ids();
  std::erase(without_cause, "MISSING_CAUSE");
  EXPECT_EQ(without_cause, check_ids_of(run_all_checks(p.components, p.fmea,
                                                       p.connections, config)));

  // Leaving out the connections silences just the connectivity check; the other eight still
  // report.
  std::vector<std::string> without_connectivity = config::check_ids();
  std::erase(without_connectivity, "CONNECTIVITY_GAP");
  EXPECT_EQ(without_connectivity,
            check_ids_of(run_all_checks(p.components, p.fmea)));
}

TEST(CheckCoverageGap, IgnoresTheConfiguration) {
  const Project p;
  config::Config config;
  // COVERAGE_GAP has weight 0 and the other ids have none, so nothing runs. The direct call below
  // takes no configuration and still finds C9.
  config.scoring.weights = {{"COVERAGE_GAP", 0}};
  EXPECT_TRUE(
      check_ids_of(run_all_checks(p.components, p.fmea, p.connections, config))
          .empty());
  const auto found = check_coverage_gap(p.components, p.fmea);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("C9", found[0].entity_id);
  EXPECT_EQ("BOM component C9 (1u) has no linked DFMEA entry", found[0].message);
}

}  // namespace
}  // namespace tarven::rules
