/*
 * Checks how two parts lists, or two sets of FMEA rows, are turned into a list of diff events.
 * Entries are paired by identifier: one found only in the new list is an addition, one found only
 * in the old list a removal, and a pair is compared field by field. The tests start from a fixed
 * baseline part or row, edit a copy and compare the resulting events. Order matters throughout:
 * additions come first, then removals, then changes, each sorted by identifier.
 */
#include "change_rules/diff.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarven::change_rules {
namespace {

using models::Component;
using models::DiffEvent;
using models::DiffEventType;
using models::FMEAItem;

// The fixed fields and the default value "10k" reappear in the expected event values and metadata,
// so changing one here means changing those expectations too.
Component part(std::string ref, std::string value = "10k") {
  return models::make_component({.reference = std::move(ref),
                                 .value = std::move(value),
                                 .category = "Resistor",
                                 .part_number = "RC0603",
                                 .manufacturer = "Yageo",
                                 .description = "Thick film",
                                 .footprint = "0603"});
}

// The expected events quote the item, function, failure mode, ratings and controls from this
// baseline, so an edit here breaks them.
FMEAItem row(std::string id) {
  return {.id = std::move(id),
          .item = "LDO regulator U1",
          .function = "Regulate 3.3 V",
          .failure_mode = "Output low",
          .failure_effect = "Brown-out",
          .failure_cause = "Thermal",
          .severity = 7,
          .occurrence = 3,
          .detection = 4,
          .ap = "M",
          .prevention_control = "Derating",
          .detection_control = "ICT",
          .linked_components = {"U1"}};
}

// Flattens events to "type id" strings in their original order, so one comparison checks kind,
// identity and order together.
std::vector<std::string> ids_and_types(const std::vector<DiffEvent>& events) {
  std::vector<std::string> out;
  for (const DiffEvent& e : events) {
    out.push_back(models::to_string(e.event_type) + " " + e.entity_id);
  }
  return out;
}

TEST(DiffBom, IdenticalListsGiveNoEvents) {
  const std::vector<Component> bom = {part("R1"), part("U1", "LDO")};
  EXPECT_TRUE(diff_bom(bom, bom).empty());
  EXPECT_TRUE(diff_bom({}, {}).empty());
}

TEST(DiffBom, ReportsEachChangeKind) {
  Component renamed = part("R1", "22k");
  Component only_manufacturer = part("R3");
  only_manufacturer.manufacturer = "Vishay";
  Component quantity_only = part("R4");
  quantity_only.extra_fields["Qty"] = "7";  // quantity is not compared
  // R2 is missing from the new list, R10 and C5 are found only there, and R1 and R3 each differ in
  // one compared field. R4 differs only in an extra field, so five events are expected, not six.
  const std::vector<Component> old_bom = {part("R1"), part("R2"), part("R3"),
                                          part("R4")};
  const std::vector<Component> new_bom = {
      renamed, only_manufacturer, quantity_only, part("R10"), part("C5")};
  const auto events = diff_bom(old_bom, new_bom);
  // Additions in code-point order, then removals, then changes.
  EXPECT_EQ(
      (std::vector<std::string>{"component_added C5", "component_added R10",
                                "component_removed R2", "component_changed R1",
                                "component_changed R3"}),
      ids_and_types(events));

  // An addition has no old side, so its old value is null and its new value is the value of the
  // part. A removal mirrors this, and its metadata leaves out the part number that an addition
  // carries.
  EXPECT_EQ(Json(nullptr), events[0].old_value);
  EXPECT_EQ(Json("10k"), events[0].new_value);
  EXPECT_EQ(Json::parse(R"({"category":"Resistor","description":"Thick film",
                            "part_number":"RC0603"})"),
            events[0].metadata);
  EXPECT_EQ(Json("10k"), events[2].old_value);
  EXPECT_EQ(Json(nullptr), events[2].new_value);
  EXPECT_EQ(Json::parse(R"({"category":"Resistor","description":"Thick film"})"),
            events[2].metadata);
  EXPECT_EQ(Json("10k"), events[3].old_value);
  EXPECT_EQ(Json("22k"), events[3].new_value);
  // The metadata lists just the fields that differ, each with both sides, so an unchanged field
  // must not turn up under "changes".
  EXPECT_EQ(Json::parse(R"({"changes":{"value":{"old":"10k","new":"22k"}}})"),
            events[3].metadata);
  // A manufacturer-only change keeps the unchanged value on both sides.
  EXPECT_EQ(Json("10k"), events[4].old_value);
  EXPECT_EQ(Json("10k"), events[4].new_value);
  EXPECT_EQ(
      Json::parse(
          R"({"changes":{"manufacturer":{"old":"Yageo","new":"Vishay"}}})"),
      events[4].metadata);
}

TEST(DiffBom, IdentifiersInCodePointOrderAndLaterDuplicateWins) {
  // Were the first X1 of the new list to win, its value "first" would differ from "old" and a
  // component_changed event would follow the additions.
  const auto events = diff_bom({part("X1", "old")},
                               {part("R2"), part("R10"), part("Ω1"), part("r1"),
                                part("X1", "first"), part("X1", "old")});
  // Text order, not numeric; lower case and non-ASCII after upper case. The
  // second X1 of the new list wins, so X1 shows no change.
  EXPECT_EQ(
      (std::vector<std::string>{"component_added R10", "component_added R2",
                                "component_added r1", "component_added Ω1"}),
      ids_and_types(events));
}

TEST(DetectComponentChanges, ListsDifferingFieldsInComparedOrder) {
  Component changed = part("R1", "1k");
  changed.description = "Thin film";
  changed.footprint = "0402";
  changed.part_number = "RT0402";
  changed.manufacturer = "Vishay";
  changed.category = "Other";  // not a compared field
  // Every compared field differs here, and so does the category, which must stay out of the
  // result.
  const Json changes = _detect_component_changes(part("R1"), changed);
  std::vector<std::string> keys;
  for (const auto& [key, value] : changes.items()) keys.push_back(key);
  // This order is not alphabetical, so it holds only while the JSON object keeps its keys in the
  // order they were inserted.
  EXPECT_EQ((std::vector<std::string>{"value", "part_number", "manufacturer",
                                      "footprint", "description"}),
            keys);
  EXPECT_EQ(Json::parse(R"({"old":"0603","new":"0402"})"),
            changes["footprint"]);
}

TEST(DiffFmea, AddedAndRemovedRows) {
  // The two rows differ only in their identifier. Rows are paired by identifier alone, so this is
  // an addition plus a removal and not a change.
  const auto events = diff_fmea({row("FM-2")}, {row("FM-1")});
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(DiffEventType::FMEA_ROW_ADDED, events[0].event_type);
  EXPECT_EQ("fmea_row", events[0].entity_type);
  EXPECT_EQ(Json(nullptr), events[0].old_value);
  EXPECT_EQ(Json("Output low"), events[0].new_value);
  EXPECT_EQ(Json::parse(R"({"item":"LDO regulator U1",
                            "function":"Regulate 3.3 V","severity":7})"),
            events[0].metadata);
  EXPECT_EQ(DiffEventType::FMEA_ROW_REMOVED, events[1].event_type);
  EXPECT_EQ("FM-2", events[1].entity_id);
  EXPECT_EQ(Json("Output low"), events[1].old_value);
  EXPECT_EQ(Json(nullptr), events[1].new_value);
  EXPECT_EQ(Json::parse(R"({"item":"LDO regulator U1","severity":7})"),
            events[1].metadata);
}

// Each case edits a copy of the baseline row and names the event types expected from comparing it
// with the original. The metadata is checked for the first event only, and a null pointer marks
// the cases that expect no event.
TEST(DiffFmea, CommonRowEvents) {
  struct Case {
    const char* name;
    void (*edit)(FMEAItem&);
    std::vector<std::string> types;
    const char* first_metadata;
  };
  const Case cases[] = {
      {"unchanged", [](FMEAItem&) {}, {}, nullptr},
      {"severity up, function too",
       [](FMEAItem& r) {
         // A severity change suppresses the general fmea_row_changed event, so the edited function
         // is not reported at all.
         r.severity = 9;
         r.function = "Other";
       },
       {"severity_changed"},
       R"({"item":"LDO regulator U1","direction":"increased"})"},
      {"severity down",
       [](FMEAItem& r) { r.severity = 5; },
       {"severity_changed"},
       R"({"item":"LDO regulator U1","direction":"decreased"})"},
      {"detection control only",
       [](FMEAItem& r) { r.detection_control = "Burn-in"; },
       {"control_changed"},
       R"({"item":"LDO regulator U1","prevention_changed":false,
           "detection_changed":true})"},
      {"severity and prevention control, plus cause",
       [](FMEAItem& r) {
         // Severity and control changes each get their own event, severity first. The edited cause
         // would call for a general event, which is dropped once a specific one exists.
         r.severity = 8;
         r.prevention_control = "Heatsink";
         r.failure_cause = "Other";
       },
       {"severity_changed", "control_changed"},
       R"({"item":"LDO regulator U1","direction":"increased"})"},
      {"occurrence",
       [](FMEAItem& r) { r.occurrence = 4; },
       {"fmea_row_changed"},
       R"({"changes":{"occurrence":{"old":"3","new":"4"}},
           "item":"LDO regulator U1"})"},
      {"renamed item, ap and detection rating",
       [](FMEAItem& r) {
         // The top-level "item" in the metadata is the new name, while the old one survives only
         // under "changes". Ratings are written there as text, such as "4" and "10".
         r.item = "LDO U1";
         r.ap = "H";
         r.detection = 10;
       },
       {"fmea_row_changed"},
       R"({"changes":{"item":{"old":"LDO regulator U1","new":"LDO U1"},
                      "detection":{"old":"4","new":"10"},
                      "ap":{"old":"M","new":"H"}},
           "item":"LDO U1"})"},
      {"only fields the diff ignores",
       [](FMEAItem& r) {
         // Neither the linked components nor the safety flag is compared, so a row that differs
         // only in these counts as unchanged.
         r.linked_components = {"U2"};
         r.safety_relevant = true;
       },
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FMEAItem edited = row("FM-1");
    c.edit(edited);
    const auto events = diff_fmea({row("FM-1")}, {edited});
    std::vector<std::string> types;
    for (const DiffEvent& e : events) {
      types.push_back(models::to_string(e.event_type));
      EXPECT_EQ("FM-1", e.entity_id);
      EXPECT_EQ("fmea_row", e.entity_type);
    }
    EXPECT_EQ(c.types, types);
    // A wrong type list does not stop the test, so at() is used below: on an empty list it throws
    // instead of reading past the end.
    if (c.first_metadata) {
      EXPECT_EQ(Json::parse(c.first_metadata), events.at(0).metadata);
    }
  }
}

TEST(DiffFmea, EventValues) {
  FMEAItem raised = row("FM-1");
  raised.severity = 9;
  raised.detection_control = "HIL test";
  const auto events = diff_fmea({row("FM-1")}, {raised});
  ASSERT_EQ(2u, events.size());
  // Unlike the text ratings in a general event, a severity event carries its two values as
  // numbers.
  EXPECT_EQ(Json(7), events[0].old_value);
  EXPECT_EQ(Json(9), events[0].new_value);
  // JSON numbers compare equal across integer and floating types, so the equality check alone
  // would also accept 9.0.
  EXPECT_TRUE(events[0].new_value.is_number_integer());
  // A control event records both controls on each side, even though only the detection control
  // differs.
  EXPECT_EQ(Json::parse(R"({"prevention":"Derating","detection":"ICT"})"),
            events[1].old_value);
  EXPECT_EQ(Json::parse(R"({"prevention":"Derating","detection":"HIL test"})"),
            events[1].new_value);

  FMEAItem reprioritised = row("FM-1");
  reprioritised.ap = "H";
  const auto general = diff_fmea({row("FM-1")}, {reprioritised});
  ASSERT_EQ(1u, general.size());
  // A general event may cover several fields, so neither side has a single value; the details are
  // in its metadata.
  EXPECT_EQ(Json(nullptr), general[0].old_value);
  EXPECT_EQ(Json(nullptr), general[0].new_value);
}

TEST(DiffFmea, OrderAcrossGroupsAndRows) {
  FMEAItem b = row("FM-B");
  b.severity = 2;
  FMEAItem a = row("FM-A");
  a.occurrence = 9;
  // Both inputs name FM-B before FM-A, yet the changes come out by identifier. The row order also
  // outranks the event type, so the general event of FM-A precedes the severity event of FM-B.
  // FM-NEW10 sorts before FM-NEW2 because '1' precedes '2'.
  const auto events = diff_fmea({row("FM-B"), row("FM-A"), row("FM-OLD")},
                                {b, row("FM-NEW2"), a, row("FM-NEW10")});
  EXPECT_EQ((std::vector<std::string>{
                "fmea_row_added FM-NEW10", "fmea_row_added FM-NEW2",
                "fmea_row_removed FM-OLD", "fmea_row_changed FM-A",
                "severity_changed FM-B"}),
            ids_and_types(events));
}

}  // namespace
}  // namespace tarven::change_rules
