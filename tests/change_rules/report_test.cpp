/*
 * Pins the exact JSON text that format_json produces for a gate result. One test compares a full
 * report with one error, built by small_result, character by character; the other uses a result
 * with only a verdict to check empty sections and the indent argument. Any change to key order,
 * spacing or escaping therefore shows up as a failure here.
 */
#include "change_rules/report.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tarven::change_rules {
namespace {

using models::DiffEvent;
using models::DiffEventType;
using models::FailCategory;
using models::GateResult;
using models::GateVerdict;
using models::RuleResult;
using models::Severity;

// The same event is stored in diff_summary and in the error's diff_event, yet the expected report
// shows it just once, under diff_summary. The quotes in the message, the non-ASCII description and
// the null old value each exercise a different output rule.
GateResult small_result() {
  const DiffEvent added{.event_type = DiffEventType::COMPONENT_ADDED,
                        .entity_type = "component",
                        .entity_id = "U7",
                        .old_value = nullptr,
                        .new_value = "TPS7A02",
                        .metadata = {{"category", "IC"},
                                     {"description", "LDO 3,3 V — Ω"},
                                     {"part_number", "TPS7A0233"}}};
  return {.verdict = GateVerdict::FAIL,
          .errors = {{.rule_id = "TRACE_NEW_COMPONENT",
                      .severity = Severity::ERROR,
                      .message = "New component U7 is \"uncovered\"",
                      .entity_id = "U7",
                      .recommended_action = "Add a DFMEA entry for U7",
                      .category = FailCategory::TRACE_FAIL,
                      .diff_event = added}},
          .diff_summary = {added},
          .metadata = {{"version", "0.1.0"},
                       {"timestamp", "2026-03-25T07:30:00+00:00"},
                       {"total_diff_events", 1},
                       {"total_errors", 1},
                       {"total_warnings", 0}}};
}

TEST(FormatJson, WritesTheReportInKeyOrder) {
  // Metadata keeps insertion order: sorted keys would put version last. Inner quotes are escaped,
  // Ω and the dash stay as plain UTF-8, the default indent is two spaces, and no newline follows
  // the closing brace.
  EXPECT_EQ(R"({
  "version": "0.1.0",
  "verdict": "FAIL",
  "metadata": {
    "version": "0.1.0",
    "timestamp": "2026-03-25T07:30:00+00:00",
    "total_diff_events": 1,
    "total_errors": 1,
    "total_warnings": 0
  },
  "errors": [
    {
      "rule_id": "TRACE_NEW_COMPONENT",
      "severity": "error",
      "category": "TRACE_FAIL",
      "entity_id": "U7",
      "message": "New component U7 is \"uncovered\"",
      "recommended_action": "Add a DFMEA entry for U7"
    }
  ],
  "warnings": [],
  "diff_summary": [
    {
      "event_type": "component_added",
      "entity_type": "component",
      "entity_id": "U7",
      "old_value": null,
      "new_value": "TPS7A02",
      "metadata": {
        "category": "IC",
        "description": "LDO 3,3 V — Ω",
        "part_number": "TPS7A0233"
      }
    }
  ]
})",
            format_json(small_result()));
}

TEST(FormatJson, IndentAndEmptyResult) {
  // Metadata is empty here, yet the report still starts with a version, so the top-level version
  // does not depend on the metadata entry of the same name.
  const GateResult pass{.verdict = GateVerdict::PASS};
  EXPECT_EQ(
      "{\n\"version\": \"0.1.0\",\n\"verdict\": \"PASS\",\n\"metadata\": {},\n"
      "\"errors\": [],\n\"warnings\": [],\n\"diff_summary\": []\n}",
      format_json(pass, 0));
  // Only the start is compared, which is enough to show four spaces per level. Indent 0 above
  // keeps the line breaks and drops the leading spaces, and a negative indent is refused.
  EXPECT_EQ(0u, format_json(pass, 4).find("{\n    \"version\""));
  EXPECT_THROW(format_json(pass, -1), std::invalid_argument);
}

}  // namespace
}  // namespace tarven::change_rules
