/*
 * Holds each rule to the full findings it must give, including messages, evidence and finding
 * keys. Small builders make BOM lines and FMEA rows, and an Expect object per test fills in the
 * fields that are the same for all findings of a check. Most tests pass a table to run_table,
 * which evaluates one rule on each context and compares the result in order. The AP derivation is
 * tested directly, since the S/O/D rule builds on it. Wording or evidence changed in a rule has to
 * be changed here too.
 */
#include "rules/rule_implementations.h"

#include <gtest/gtest.h>

#include "rules/check_support.h"

namespace tarven::rules {
namespace {

using models::Component;
using models::Connection;
using models::FMEAItem;
using models::Severity;
using testing::CheckCase;
using testing::Expect;

// Takes the part number before the category, while the initializer names the category first,
// because designated initializers must follow the order of the members.
Component bom(std::string ref, std::string value = "",
              std::string part_number = "", std::string category = "") {
  return models::make_component({.reference = std::move(ref),
                                 .value = std::move(value),
                                 .category = std::move(category),
                                 .part_number = std::move(part_number)});
}

// Without an item text the row covers components by its links alone, which keeps the link cases
// free of matches through the item.
FMEAItem linking(std::string id, std::vector<std::string> links,
                 std::string item = "") {
  return {.id = std::move(id),
          .item = std::move(item),
          .linked_components = std::move(links)};
}

// Compares whole lists, so an extra, missing or reordered finding fails the row. An empty expected
// list means that the rule must stay silent on that context.
void run_table(const BaseRule& rule, const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, rule.evaluate(c.ctx));
  }
}

TEST(CoverageGapRule, ReportsComponentsNoRowNames) {
  const Expect gap{"COVERAGE_GAP", Severity::ERROR, "component",
                   "no_fmea_coverage"};
  // The message and action name the reference with its value in brackets, while category and part
  // number appear in the evidence only.
  auto r1_gap = gap("R1", "BOM component R1 (10k) has no linked DFMEA entry",
                    "Add DFMEA entry for R1 (10k)",
                    {{"bom_value", "10k"},
                     {"bom_category", "resistor"},
                     {"bom_part_number", "RC0603"}});
  const Component r1 = bom("R1", "10k", "RC0603", "resistor");
  // A component counts as covered when some row links it or when a row's whole item text equals
  // its reference, both after upper-casing. "u3" therefore covers U3, but "R1 pull-up" does not
  // cover R1. Repeated BOM lines are not merged: R1 listed twice gives two equal findings.
  run_table(
      CoverageGapRule(),
      {{"links compare upper-cased",
        {.components = {bom("r1")}, .fmea_items = {linking("F1", {"R1"})}},
        {}},
       {"an item text equal to the reference covers it",
        {.components = {bom("U3")}, .fmea_items = {linking("F1", {}, "u3")}},
        {}},
       {"full upper-case mapping",
        {.components = {bom("Fuß1")}, .fmea_items = {linking("F1", {"FUSS1"})}},
        {}},
       {"an item text merely starting with the reference does not cover it",
        {.components = {r1}, .fmea_items = {linking("F1", {}, "R1 pull-up")}},
        {r1_gap}},
       {"a BOM line repeated gives one finding per line",
        {.components = {r1, bom("U1"), r1},
         .fmea_items = {linking("F1", {"U1"})}},
        {r1_gap, r1_gap}}});
  // Expected findings get their key from the same make_violation call, so the tables alone would
  // not notice a change in how keys are derived. The literal does: keys must stay stable for the
  // same finding.
  EXPECT_EQ("559e42d169b90b9d", r1_gap.finding_key);
}

TEST(ComponentMismatchRule, HoldsItemTextToBomValueAndPartNumber) {
  const Expect mismatch{"COMPONENT_MISMATCH", Severity::ERROR, "component",
                        "value_mismatch"};
  // bom_text is what the message shows, such as "10k (RC0603)", while the action and the evidence
  // use the bare value. The reference is passed as the row's link spells it, not as the BOM does.
  auto finding = [&](std::string ref, std::string bom_text, std::string value,
                     std::string part_number, std::string item, std::string id) {
    return mismatch(ref,
                    ref + " \u2014 BOM: " + bom_text + ", FMEA item: " + item,
                    "Update FMEA rows for " + ref + " to reflect " + value,
                    {{"bom_value", value},
                     {"bom_part_number", part_number},
                     {"fmea_item", item},
                     {"fmea_id", id}});
  };
  const FMEAItem pull_up = linking("F1", {"R1"}, "Pull-up resistor");
  // A row passes when its item text contains the value or the part number in any case. A BOM line
  // without a value, an empty item text and an item text that is just the reference give nothing
  // to compare and pass too. With R1 listed as 10k and then 22k, the text "Resistor 10k" is held
  // to 22k and reported for both rows, once as r1 and once as R1.
  run_table(
      ComponentMismatchRule(),
      {{"value mentioned in another case",
        {.components = {bom("R1", "10k")},
         .fmea_items = {linking("F1", {"R1"}, "Resistor 10K pull-up")}},
        {}},
       {"value not mentioned",
        {.components = {bom("R1", "10k")}, .fmea_items = {pull_up}},
        {finding("R1", "10k", "10k", "", "Pull-up resistor", "F1")}},
       {"with a part number",
        {.components = {bom("R1", "10k", "RC0603")}, .fmea_items = {pull_up}},
        {finding("R1", "10k (RC0603)", "10k", "RC0603", "Pull-up resistor",
                 "F1")}},
       {"the part number alone is enough",
        {.components = {bom("R1", "10k", "RC0603")},
         .fmea_items = {linking("F1", {"R1"}, "rc0603 pull-up")}},
        {}},
       {"no BOM value, no finding even with a part number",
        {.components = {bom("R1", "", "RC0603")}, .fmea_items = {pull_up}},
        {}},
       {"empty item text or the reference itself",
        {.components = {bom("R1", "10k")},
         .fmea_items = {linking("F1", {"R1"}), linking("F2", {"R1"}, "r1")}},
        {}},
       {"a reference missing from the BOM is left to ORPHAN_FMEA",
        {.components = {bom("R1", "10k")},
         .fmea_items = {linking("F1", {"R9"}, "x")}},
        {}},
       {"the own reference never counts as an identifier",
        {.components = {bom("R1", "R1")},
         .fmea_items = {linking("F1", {"R1"}, "R1 pull-up")}},
        {finding("R1", "R1", "R1", "", "R1 pull-up", "F1")}},
       {"the later BOM line wins; the entity is the link as written",
        {.components = {bom("R1", "10k"), bom("R1", "22k")},
         .fmea_items = {linking("F1", {"r1"}, "Resistor 10k"),
                        linking("F2", {"R1"}, "Resistor 10k")}},
        {finding("r1", "22k", "22k", "", "Resistor 10k", "F1"),
         finding("R1", "22k", "22k", "", "Resistor 10k", "F2")}}});
}

TEST(OrphanFmeaRule, ReportsEachMissingReferenceOnce) {
  const Expect orphan{"ORPHAN_FMEA", Severity::WARNING, "fmea_row",
                      "orphan_reference"};
  // U9 is first seen in FMEA-001, so that row's id and item go into the finding. The u9 and U9 in
  // FMEA-004 are the same reference after upper-casing and add nothing. Q5 stands only in an item
  // text and is not taken for a reference.
  run_table(
      OrphanFmeaRule(),
      {{"first sight names the row; later sights in any case pass",
        {.components = {bom("U1")},
         .fmea_items = {linking("FMEA-001", {"U1", "U9"}, "Regulator"),
                        linking("FMEA-004", {"u9", "U9"})}},
        {orphan("U9",
                "FMEA references component U9 (in FMEA-001) but it is not "
                "in BOM",
                "Remove or update FMEA entry FMEA-001 \u2014 component U9 "
                "not found in BOM",
                {{"fmea_id", "FMEA-001"}, {"fmea_item", "Regulator"}})}},
       {"BOM references compare upper-cased; item texts are not examined",
        {.components = {bom("c1")},
         .fmea_items = {linking("F1", {"C1"}), linking("F2", {}, "Q5")}},
        {}}});
}

// Runs both rules on the same row, because their conditions overlap but differ. The plain rule
// goes by severity alone; the safety rule takes a set safety flag or a higher severity. A control
// that is not blank silences both.
TEST(DetectionControlRules, HighSeverityAndSafetyRowsNeedControls) {
  const Expect no_control{"SEVERITY_NO_CONTROL", Severity::WARNING, "fmea_row",
                          "no_detection_control"};
  const Expect no_test{"SAFETY_NO_TEST", Severity::ERROR, "fmea_row",
                       "safety_no_detection"};
  struct Case {
    long long severity;
    bool safety;
    std::string control;
    bool expect_no_control;
    bool expect_no_test;
  };
  // The rows sit on the limits: severity 8 is reported by the first rule and 7 is not, while the
  // second starts at 9 without the flag. With the flag, severity 5 is enough for the second rule
  // but not for the first. Spaces and the ideographic space U+3000 count as no control.
  const Case cases[] = {{8, false, "   ", true, false},
                        {7, false, "", false, false},
                        {9, false, "", true, true},
                        {10, false, "\u3000", true, true},
                        {10, false, "EOL test", false, false},
                        {5, true, "", false, true},
                        {5, true, "HIL test", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.severity) + " '" + c.control + "'");
    const FMEAItem row{.id = "F1",
                       .failure_mode = "Short",
                       .severity = c.severity,
                       .detection_control = c.control,
                       .safety_relevant = c.safety};
    const CheckContext ctx{.fmea_items = {row}};
    const std::string sev = std::to_string(c.severity);
    // Both lists start empty, so a rule whose flag is off in the table is required to report
    // nothing.
    std::vector<models::Violation> expected_no_control, expected_no_test;
    // The evidence keeps the control as written, so a control of three spaces appears there
    // untrimmed.
    if (c.expect_no_control)
      expected_no_control.push_back(no_control(
          "F1",
          "FMEA F1: Severity=" + sev + " but no detection control specified",
          "Add detection control for F1 (failure mode: Short)",
          {{"fmea_id", "F1"},
           {"severity", c.severity},
           {"failure_mode", "Short"},
           {"detection_control", c.control}}));
    // The evidence says safety_relevant is true even for the rows at severity 9 and 10 whose own
    // flag is off, because the severity alone makes them count as safety-relevant.
    if (c.expect_no_test)
      expected_no_test.push_back(no_test(
          "F1",
          "Safety-relevant FMEA F1: Severity=" + sev +
              " but no detection control \u2014 requires verification test",
          "Add detection control / verification test for safety-relevant "
          "item F1 (failure mode: Short)",
          {{"fmea_id", "F1"},
           {"severity", c.severity},
           {"failure_mode", "Short"},
           {"safety_relevant", true}}));
    EXPECT_EQ(expected_no_control, SeverityNoControlRule().evaluate(ctx));
    EXPECT_EQ(expected_no_test, SafetyNoTestRule().evaluate(ctx));
  }
}

// Adds an effect text to a linking row. An effect covers a pair only between the row's own links
// and the components it mentions.
FMEAItem effect(std::string id, std::vector<std::string> links,
                std::string failure_effect) {
  FMEAItem row = linking(std::move(id), std::move(links));
  row.failure_effect = std::move(failure_effect);
  return row;
}

TEST(ConnectivityGapRule, ReportsConnectionsTheEffectChainMisses) {
  const Expect gap{"CONNECTIVITY_GAP", Severity::WARNING, "connection",
                   "uncovered_connection"};
  // Entity id, message and action spell the ends as the connection does and in its direction,
  // although pairs are compared upper-cased and without direction.
  auto uncovered = [&](std::string from, std::string to, std::string net) {
    return gap(from + "\u2192" + to,
               from + "\u2192" + to + " (net: " + net +
                   ") \u2014 FMEA effect chain does not cover this connection",
               "Review effect chain: " + from + " output \u2192 " + to +
                   " via " + net,
               {{"from_ref", from}, {"to_ref", to}, {"net_name", net}});
  };
  const std::vector<Connection> r1_u1 = {
      {.from_ref = "R1", .to_ref = "U1", .net_name = "VCC"}};
  // A pair is covered when one row links both ends, or when a row links one end and its effect
  // contains the other, provided some row links that other end too. So "U1 overheats" on a row for
  // R1 does not help while no row links U1. Of the connections R1 to U1 and u1 to R1 only the
  // first is reported, with its net VCC. A single link R1 does not cover R1 to R1, but the links
  // R2 and r2 in one row cover R2 to R2.
  run_table(
      ConnectivityGapRule(),
      {{"one row links both",
        {.fmea_items = {linking("F1", {"u1", "r1"})}, .connections = r1_u1},
        {}},
       {"the effect names a component some row links",
        {.fmea_items = {effect("F1", {"R1"}, "u1 overheats"),
                        linking("F2", {"U1"})},
         .connections = r1_u1},
        {}},
       {"containment has no word boundary: U10 mentions U1",
        {.fmea_items = {effect("F1", {"R1"}, "U10 resets"),
                        linking("F2", {"U1"})},
         .connections = r1_u1},
        {}},
       {"mentioned in an effect but linked by no row",
        {.fmea_items = {effect("F1", {"R1"}, "U1 overheats")},
         .connections = r1_u1},
        {uncovered("R1", "U1", "VCC")}},
       {"each unordered pair once, as its first connection",
        {.fmea_items = {linking("F1", {"R1"})},
         .connections = {{.from_ref = "R1", .to_ref = "U1", .net_name = "VCC"},
                         {.from_ref = "u1", .to_ref = "R1", .net_name = "EN"},
                         {.from_ref = "U1", .to_ref = "C1", .net_name = "EN"}}},
        {uncovered("R1", "U1", "VCC"), uncovered("U1", "C1", "EN")}},
       {"a reference pairs with itself only when listed twice",
        {.fmea_items = {linking("F1", {"R1"}), linking("F2", {"R2", "r2"})},
         .connections = {{.from_ref = "R1", .to_ref = "R1", .net_name = "A"},
                         {.from_ref = "R2", .to_ref = "R2", .net_name = "B"}}},
        {uncovered("R1", "R1", "A")}},
       {"no connections, nothing to report",
        {.components = {bom("R1")}, .fmea_items = {linking("F1", {"R1"})}},
        {}}});
  // The arrow is part of the entity id, and so of the finding key.
  EXPECT_EQ("bf4cf96e3ec52cb2", uncovered("R1", "U1", "VCC").finding_key);
}

TEST(SodInconsistencyRule, ReportsOnlyHDerivedAgainstLRecorded) {
  const Expect sod{"SOD_INCONSISTENCY", Severity::WARNING, "fmea_row",
                   "ap_inconsistency"};
  // S=9, O=4, D=1 derives H, so a recorded L is two steps too low. This one finding serves both
  // reported cases: the evidence holds the cleaned rating "L" even when the row says " l\t".
  const auto h_against_l = sod(
      "F1", "FMEA F1: AP=L but S=9/O=4/D=1 suggests AP=H",
      "Review AP rating for F1 \u2014 S/O/D values suggest higher priority (H)",
      {{"fmea_id", "F1"},
       {"severity", 9},
       {"occurrence", 4},
       {"detection", 1},
       {"recorded_ap", "L"},
       {"derived_ap", "H"}});
  struct Case {
    const char* ap;
    bool reported;
  };
  // The recorded rating is trimmed and upper-cased before it is compared. M is only one step below
  // H and passes; an empty text or a word such as "High" is not L and passes as well.
  const Case cases[] = {{"L", true},  {" l\t", true},  {"M", false},
                        {"H", false}, {"High", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("AP '") + c.ap + "'");
    // S, O and D stay fixed, so the recorded rating alone decides the outcome of each case.
    const CheckContext ctx{.fmea_items = {{.id = "F1",
                                           .severity = 9,
                                           .occurrence = 4,
                                           .detection = 1,
                                           .ap = c.ap}}};
    std::vector<models::Violation> expected;
    if (c.reported) expected.push_back(h_against_l);
    EXPECT_EQ(expected, SodInconsistencyRule().evaluate(ctx));
  }
  // M derived against L recorded is one step and passes.
  EXPECT_TRUE(SodInconsistencyRule()
                  .evaluate({.fmea_items = {{.id = "F2",
                                             .severity = 8,
                                             .occurrence = 6,
                                             .detection = 4,
                                             .ap = "L"}}})
                  .empty());
}

TEST(DeriveAp, FirstMatchingConditionDecides) {
  struct Case {
    // Signed and wide like the row's own numbers, in the order severity, occurrence, detection;
    // swapping two of them would select another condition.
    long long s, o, d;
    const char* ap;
  };
  // Several rows differ by one step to fix a limit. 8/6/5 is H but 8/6/4 is M, and 9/1/7 is H but
  // 9/1/6 is M, so detection decides there. 2/10/10 stays L: at severity 2 even the highest
  // occurrence and detection do not raise the rating.
  const Case cases[] = {{9, 4, 1, "H"},   {9, 1, 7, "H"}, {8, 6, 5, "H"},
                        {7, 6, 5, "H"},   {9, 2, 5, "H"}, {8, 6, 4, "M"},
                        {9, 1, 6, "M"},   {5, 4, 1, "M"}, {7, 3, 1, "M"},
                        {7, 1, 4, "M"},   {3, 5, 5, "M"}, {6, 3, 5, "L"},
                        {2, 10, 10, "L"}, {4, 4, 6, "L"}};
  for (const Case& c : cases)
    EXPECT_EQ(c.ap, derive_ap(c.s, c.o, c.d)) << c.s << "/" << c.o << "/" << c.d;
}

TEST(MissingCauseRule, ReportsModesWithoutCause) {
  const Expect missing{"MISSING_CAUSE", Severity::WARNING, "fmea_row",
                       "no_failure_cause"};
  // The cause in the first row is a space and a no-break space, U+00A0, so trimming has to know
  // Unicode white space and not just ASCII. In the second context F1 has no cause either, but its
  // failure mode is blank, so there is no mode that could lack one.
  run_table(MissingCauseRule(),
            {{"a cause of white space only is missing",
              {.fmea_items = {{.id = "F1",
                               .item = "LDO",
                               .failure_mode = "No output",
                               .failure_cause = " \u00a0"}}},
              {missing("F1",
                       "FMEA F1: failure mode 'No output' has no failure cause "
                       "documented",
                       "Add failure cause for F1 \u2014 required for effective "
                       "prevention/detection controls",
                       {{"fmea_id", "F1"},
                        {"failure_mode", "No output"},
                        {"item", "LDO"}})}},
             {"no failure mode, or a cause given",
              {.fmea_items = {{.id = "F1", .failure_mode = "  "},
                              {.id = "F2",
                               .failure_mode = "Open",
                               .failure_cause = "Crack"}}},
              {}}});
}

TEST(DuplicateFailureModeRule, ReportsRepeatedModesPerItem) {
  const Expect dup{"DUPLICATE_FAILURE_MODE", Severity::WARNING, "fmea_row",
                   "duplicate_failure_mode"};
  // mode and item are the full upper-cased keys for the evidence; shown_mode and shown_item are
  // the same keys as cut for the message. They differ only in the long-text case. count covers the
  // whole group, including the first row, which is not reported itself.
  auto finding = [&](std::string id, std::string first, std::string mode,
                     std::string item, std::string shown_mode,
                     std::string shown_item, long long count) {
    return dup(id,
               "FMEA " + id + ": duplicate failure mode '" + shown_mode +
                   "' \u2014 same as " + first + " for item '" + shown_item +
                   "'",
               "Review " + id + " \u2014 merge with " + first +
                   " or differentiate the failure mode description",
               {{"fmea_id", id},
                {"original_id", first},
                {"failure_mode", mode},
                {"item", item},
                {"duplicate_count", count}});
  };
  auto row = [](std::string id, std::string item, std::string mode) {
    return FMEAItem{.id = std::move(id),
                    .item = std::move(item),
                    .failure_mode = std::move(mode)};
  };
  // Marks a row as coming from a merged failure-mode cell. Rows of one item and mode that share
  // the same range count as a single occurrence.
  auto merged = [](FMEAItem item, std::string range) {
    item.failure_mode_range = std::move(range);
    return item;
  };
  auto repeat = [](const char* text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  // Two bytes per character, so a byte count would cut them in half.
  const std::string long_mode = repeat("\u00e9", 60);
  // The item has 45 characters against a cut at 40, and the mode 60 against 50, so both get
  // shortened. The cut mode still takes 100 bytes.
  const std::string long_item = repeat("\u00fc", 45);
  // Rows are grouped by item and mode after trimming and upper-casing, so "Maß" and "MASS" meet,
  // and F4 of the first group comes before F3 of the second. F2 repeats F1 under item A and again
  // under B, but is reported for A only. In the merged case F1 to F3 count once, F4 once and F5
  // with F6 once, which gives the count 3. F6 adds no finding of its own, and F7 belongs to
  // another item.
  run_table(DuplicateFailureModeRule(),
            {{"trimmed and upper-cased keys",
              {.fmea_items = {row("FMEA-001", "Regulator", "No output"),
                              row("FMEA-002", "REGULATOR ", "NO OUTPUT"),
                              row("FMEA-003", "regulator", "no output")}},
              {finding("FMEA-002", "FMEA-001", "NO OUTPUT", "REGULATOR",
                       "NO OUTPUT", "REGULATOR", 3),
               finding("FMEA-003", "FMEA-001", "NO OUTPUT", "REGULATOR",
                       "NO OUTPUT", "REGULATOR", 3)}},
             {"message keys cut at 50 and 40 characters, evidence whole",
              {.fmea_items = {row("F1", long_item, long_mode),
                              row("F2", long_item, long_mode)}},
              {finding("F2", "F1", repeat("\u00c9", 60), repeat("\u00dc", 45),
                       repeat("\u00c9", 50), repeat("\u00dc", 40), 2)}},
             {"groups in order of first appearance, not row order",
              {.fmea_items = {row("F1", "X", "Open"), row("F2", "Y", "Maß"),
                              row("F3", "Y", "MASS"), row("F4", "x", "open")}},
              {finding("F4", "F1", "OPEN", "X", "OPEN", "X", 2),
               finding("F3", "F2", "MASS", "Y", "MASS", "Y", 2)}},
             {"an id is reported once across groups; blank keys pass",
              {.fmea_items = {row("F1", "A", "m"), row("F2", "A", "m"),
                              row("F1", "B", "n"), row("F2", "B", "n"),
                              row("F5", "", "n"), row("F6", "", "n"),
                              row("F7", "C", " "), row("F8", "C", " ")}},
              {finding("F2", "F1", "M", "A", "M", "A", 2)}},
             {"rows of one merged failure-mode cell are one mode; a repeat "
              "outside the range, or in another range, is still reported",
              {.fmea_items = {merged(row("F1", "U1", "No output"), "C3:C5"),
                              merged(row("F2", "U1", "No output"), "C3:C5"),
                              merged(row("F3", "U1", "No output"), "C3:C5"),
                              row("F4", "U1", "No output"),
                              merged(row("F5", "U1", "No output"), "C7:C8"),
                              merged(row("F6", "U1", "No output"), "C7:C8"),
                              merged(row("F7", "U2", "No output"), "C3:C5")}},
              {finding("F4", "F1", "NO OUTPUT", "U1", "NO OUTPUT", "U1", 3),
               finding("F5", "F1", "NO OUTPUT", "U1", "NO OUTPUT", "U1", 3)}}});
}

}  // namespace
}  // namespace tarven::rules
