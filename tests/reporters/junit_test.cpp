/*
 * Checks the JUnit XML that format_junit makes from a gate result, a configuration and optional
 * run details. The shared fixtures supply the first two, and compared_options adds a run id, a
 * verdict, a waiver and a delta. Most tests read the text back through parse and walk its suites,
 * cases and properties, so they do not depend on layout. The last test compares raw text instead.
 */
#include "reporters/junit.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "reporters/ci_export_fixtures.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::reporters {
namespace {
using namespace testing;

// The document read back; fails the test when it is not well-formed.
pugi::xml_document parse(const std::string& text) {
  // Nodes are only handles into the document, so callers must keep the returned value in a
  // variable for as long as they use its nodes.
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_string(text.c_str());
  // ASSERT_TRUE cannot be used here, since it returns without a value. After a failure the caller
  // goes on, and looking up what is missing gives null nodes, which read as empty text.
  EXPECT_TRUE(parsed) << parsed.description() << "\n" << text;
  return doc;
}

// Looks only at the node's own properties element, not at those of nested cases. A node without
// one gives an empty map, on which at() throws and so fails the test. When a name repeats, the
// last value wins.
std::map<std::string, std::string> properties_of(pugi::xml_node node) {
  std::map<std::string, std::string> out;
  for (pugi::xml_node p : node.child("properties").children("property"))
    out[p.attribute("name").value()] = p.attribute("value").value();
  return out;
}

// A missing attribute reads as -1, so an expected count of 0 passes only when the attribute is
// really written.
long long count(pugi::xml_node node, const char* attribute) {
  return node.attribute(attribute).as_llong(-1);
}

JUnitOptions compared_options() {
  // The options keep a pointer to the delta, so it must outlive this call; a plain local would
  // leave that pointer dangling.
  static const delta::DeltaResult delta = sensor_delta();
  return {.run_id = "run-20260302-080000-bbbbbb",
          .gate_verdict = models::GateVerdict::CONDITIONAL,
          .waivers = {waiver_on_u1()},
          .delta = &delta,
          .inputs = {{"bom", "bom.csv"},
                     {"fmea", "dfmea.xlsx"},
                     {"netlist", "board.kicad_sch"}}};
}

TEST(FormatJUnit, OneSuitePerEnabledCheckWithConsistentCounts) {
  const std::string text =
      format_junit(current_result(), sensor_config(), compared_options());
  EXPECT_EQ(0u, text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0));
  const pugi::xml_document doc = parse(text);
  const pugi::xml_node root = doc.child("testsuites");

  std::vector<std::string> names;
  long long tests = 0, failures = 0;
  for (pugi::xml_node suite : root.children("testsuite")) {
    SCOPED_TRACE(suite.attribute("name").value());
    names.push_back(suite.attribute("name").value());
    // Counted from the elements themselves, so that the suite's attributes, and later the root's
    // totals, are checked against real content.
    long long cases = 0, failed = 0;
    for (pugi::xml_node tc : suite.children("testcase")) {
      ++cases;
      if (tc.child("failure")) ++failed;
    }
    EXPECT_EQ(cases, count(suite, "tests"));
    EXPECT_EQ(failed, count(suite, "failures"));
    EXPECT_EQ(0, count(suite, "errors"));
    const auto props = properties_of(suite);
    // This verdict comes from the options; the result alone would give WARN, as the test without a
    // schematic shows.
    EXPECT_EQ("CONDITIONAL", props.at("gate_verdict"));
    EXPECT_EQ("79", props.at("score"));
    EXPECT_EQ("run-20260302-080000-bbbbbb", props.at("run_id"));
    tests += cases;
    failures += failed;
  }
  // DUPLICATE_FAILURE_MODE has weight 0 and did not run.
  const std::vector<std::string> enabled = {
      "COVERAGE_GAP",        "COMPONENT_MISMATCH", "ORPHAN_FMEA",
      "SEVERITY_NO_CONTROL", "CONNECTIVITY_GAP",   "SAFETY_NO_TEST",
      "SOD_INCONSISTENCY",   "MISSING_CAUSE"};
  EXPECT_EQ(enabled, names);
  EXPECT_EQ(8, tests);  // three findings, five clean checks
  EXPECT_EQ(3, failures);
  EXPECT_EQ(tests, count(root, "tests"));
  EXPECT_EQ(failures, count(root, "failures"));
  EXPECT_EQ(0, count(root, "skipped"));
  EXPECT_STREQ("Tarven gate check: Sensor node", root.attribute("name").value());
}

TEST(FormatJUnit, FindingsFailWithTheirActionDeltaAndWaiver) {
  const pugi::xml_document doc =
      parse(format_junit(current_result(), sensor_config(), compared_options()));
  const pugi::xml_node root = doc.child("testsuites");

  const pugi::xml_node u1 =
      root.find_child_by_attribute("testsuite", "name", "COVERAGE_GAP")
          .child("testcase");
  EXPECT_STREQ("tarven.COVERAGE_GAP", u1.attribute("classname").value());
  EXPECT_STREQ("U1", u1.attribute("name").value());
  const pugi::xml_node failure = u1.child("failure");
  EXPECT_STREQ("error", failure.attribute("type").value());
  EXPECT_STREQ("BOM component U1 (LDO) has no linked DFMEA entry",
               failure.attribute("message").value());
  // The message comes first, then the action, key, delta and waiver, a line for each. Converting
  // the text to std::string makes this compare characters, not pointers.
  EXPECT_EQ(
      "BOM component U1 (LDO) has no linked DFMEA entry\n"
      "Recommended action: Add DFMEA entry for U1 (LDO)\n"
      "Finding key: " +
          coverage_u1().finding_key +
          "\n"
          "Delta: unchanged\n"
          "Waived by W-2026-001, approved by A. Quality: Covered by the "
          "supplier's FMEA",
      std::string(failure.text().get()));
  EXPECT_EQ((std::map<std::string, std::string>{
                {"entity_type", "component"},
                {"finding_key", coverage_u1().finding_key},
                {"delta", "unchanged"},
                {"waiver_id", "W-2026-001"},
                {"waiver_approved_by", "A. Quality"}}),
            properties_of(u1));

  const pugi::xml_node f7 =
      root.find_child_by_attribute("testsuite", "name", "MISSING_CAUSE")
          .child("testcase");
  EXPECT_STREQ("F-7", f7.attribute("name").value());
  EXPECT_STREQ("warning", f7.child("failure").attribute("type").value());
  EXPECT_EQ("new", properties_of(f7).at("delta"));
  // The waiver in the options is for U1, so this finding has a delta state but no waiver.
  EXPECT_EQ(0u, properties_of(f7).count("waiver_id"));

  const pugi::xml_node clean =
      root.find_child_by_attribute("testsuite", "name", "SAFETY_NO_TEST");
  EXPECT_STREQ("no findings", clean.child("testcase").attribute("name").value());
  // A clean check still has one case, and that case is empty: a failure, a skip or a property
  // would be a child.
  EXPECT_FALSE(clean.child("testcase").first_child());
}

TEST(FormatJUnit, WithoutSchematicTheConnectionCheckIsSkipped) {
  models::GateResult result = current_result();
  // Relies on the fixture keeping the CONNECTIVITY_GAP finding last.
  result.violations.pop_back();  // no connections, no connection finding
  const pugi::xml_document doc =
      parse(format_junit(result, sensor_config(),
                         {.inputs = {{"bom", "bom.csv"}, {"fmea", "f.xlsx"}}}));
  const pugi::xml_node root = doc.child("testsuites");
  const pugi::xml_node suite =
      root.find_child_by_attribute("testsuite", "name", "CONNECTIVITY_GAP");
  EXPECT_EQ(1, count(suite, "tests"));
  EXPECT_EQ(1, count(suite, "skipped"));
  EXPECT_EQ(0, count(suite, "failures"));
  EXPECT_STREQ(
      "no schematic read, connections not checked",
      suite.child("testcase").child("skipped").attribute("message").value());
  EXPECT_EQ(1, count(root, "skipped"));
  // Without a composed verdict the score-based one is reported.
  EXPECT_EQ("WARN", properties_of(suite).at("gate_verdict"));
}

TEST(FormatJUnit, RepeatedEntitiesGetDistinctCaseNames) {
  models::GateResult result;
  models::Violation a = missing_cause_f7();
  models::Violation b = a;
  b.message = "second";
  b.finding_key = "";
  b.location_hint = "row 9";
  models::Violation c = a;
  c.entity_id = "";
  // The first two share check and entity, so the second gets a suffix: F-7, then F-7 (2). The
  // third has an empty entity and gets a placeholder name.
  result.violations = {a, models::make_violation(b), c};
  const pugi::xml_document doc = parse(format_junit(result, sensor_config()));
  std::vector<std::string> names;
  for (pugi::xml_node tc :
       doc.child("testsuites")
           .find_child_by_attribute("testsuite", "name", "MISSING_CAUSE")
           .children("testcase"))
    names.push_back(tc.attribute("name").value());
  EXPECT_EQ((std::vector<std::string>{"F-7", "F-7 (2)", "(no entity)"}), names);
}

TEST(FormatJUnit, ControlCharactersCannotBreakTheDocument) {
  models::GateResult result;
  models::Violation v = missing_cause_f7();
  // XML 1.0 forbids 0x01 and 0x1B even as character references, so both must come back as U+FFFD.
  // Tab is legal, but a parser turns a raw one in an attribute into a space; it survives only when
  // written as a reference.
  v.message = "bad\x01text <&> \"q\"\ttab";
  v.entity_id = "F\x1b-7";
  result.violations = {v};
  const pugi::xml_document doc = parse(format_junit(result, sensor_config()));
  const pugi::xml_node tc =
      doc.child("testsuites")
          .find_child_by_attribute("testsuite", "name", "MISSING_CAUSE")
          .child("testcase");
  EXPECT_STREQ("F\uFFFD-7", tc.attribute("name").value());
  EXPECT_STREQ("bad\uFFFDtext <&> \"q\"\ttab",
               tc.child("failure").attribute("message").value());
}

// The document is written straight into its text; these are the bytes it
// had when the XML library rendered it from a tree, for texts that need
// escaping or replacing, a delta and waivers.
TEST(FormatJUnit, KeepsTheBytesOfTheTreeRendering) {
  const TrickyExport x = tricky_export();
  EXPECT_EQ(
      util::read_file(tarven::testing::repo_fixtures() / "reports" /
                      "tricky.junit.xml"),
      format_junit(x.result, x.config,
                   {.run_id = "run-20260302-080000-bbbbbb",
                    .gate_verdict = models::GateVerdict::FAIL,
                    .waivers = x.waivers,
                    .delta = &x.delta,
                    .inputs = {{"bom", "bom.csv"}, {"fmea", "dfmea.xlsx"}}}));

  // Thousands of findings: read back and saved again by the XML library,
  // the text is unchanged.
  const std::string heavy = format_junit(tricky_result(5000), sensor_config());
  pugi::xml_document doc;
  // parse_full keeps the XML declaration, which save would otherwise replace with one lacking the
  // encoding. The two flags taken out would alter line ends and white space in attributes while
  // reading, and the comparison would then show the parser's own changes.
  ASSERT_TRUE(doc.load_string(heavy.c_str(), pugi::parse_full & ~pugi::parse_eol &
                                                 ~pugi::parse_wconv_attribute));
  std::ostringstream saved;
  doc.save(saved, "  ", pugi::format_default, pugi::encoding_utf8);
  EXPECT_EQ(saved.str(), heavy);
}

}  // namespace
}  // namespace tarven::reporters
