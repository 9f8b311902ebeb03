/*
 * Pins the Markdown that format_change_markdown makes of a GateResult. One test feeds it an error,
 * diff events and revision labels and compares the whole text, so headings, table columns and
 * blank lines are all fixed. The other passes a default result and looks only for the sentences
 * that stand in for each table. Both build their input by hand, so neither needs real revisions to
 * compare.
 */
#include "reporters/change_markdown.h"

#include <gtest/gtest.h>

namespace tarven::reporters {
namespace {

using models::DiffEvent;
using models::DiffEventType;

TEST(FormatChangeMarkdown, ListsFindingsThenComponentsThenRows) {
  models::GateResult result;
  result.verdict = models::GateVerdict::FAIL;
  result.metadata = Json{{"timestamp", "2026-12-21T10:00:00+00:00"}};
  // The message holds a pipe and a line break, either of which would break a table row. The
  // expected cell has the pipe escaped with a backslash and a space in place of the break.
  result.errors.push_back(
      {.rule_id = "TRACE_NEW_COMPONENT",
       .severity = models::Severity::ERROR,
       .message = "New component R8 | pull-up\nis not covered",
       .entity_id = "R8",
       .recommended_action = "Add a row for R8"});
  // Three events for two tables: the component events go under Components, the fmea_row event
  // under FMEA rows. The severity event's values 4 and 8 appear in Details, with the direction
  // from its metadata, while its Old and New cells stay empty.
  result.diff_summary = {
      DiffEvent{.event_type = DiffEventType::COMPONENT_ADDED,
                .entity_type = "component",
                .entity_id = "R8",
                .new_value = "10k"},
      DiffEvent{.event_type = DiffEventType::COMPONENT_CHANGED,
                .entity_type = "component",
                .entity_id = "F1",
                .old_value = "500mA",
                .new_value = "750mA",
                .metadata =
                    Json{{"changes", Json{{"value", Json{{"old", "500mA"},
                                                         {"new", "750mA"}}}}}}},
      DiffEvent{.event_type = DiffEventType::SEVERITY_CHANGED,
                .entity_type = "fmea_row",
                .entity_id = "DF-013",
                .old_value = 4,
                .new_value = 8,
                .metadata = Json{{"direction", "increased"}}}};

  EXPECT_EQ(
      "# Change review: FAIL\n\n"
      "- Old revision: folder rev-b\n"
      "- New revision: folder rev-c\n"
      "- Checked: 2026-12-21T10:00:00+00:00\n"
      "- Diff events: 3, errors: 1, warnings: 0\n\n"
      "## Rule findings\n\n"
      "| Severity | Rule | Entity | Message | Recommended action |\n"
      "|---|---|---|---|---|\n"
      "| error | TRACE_NEW_COMPONENT | R8 | New component R8 \\| pull-up is "
      "not covered | Add a row for R8 |\n\n"
      "## Components\n\n"
      "| Change | Component | Old | New | Details |\n"
      "|---|---|---|---|---|\n"
      "| added | R8 |  | 10k |  |\n"
      "| changed | F1 | 500mA | 750mA | value: 500mA \u2192 750mA |\n\n"
      "## FMEA rows\n\n"
      "| Change | Row | Old | New | Details |\n"
      "|---|---|---|---|---|\n"
      "| severity changed | DF-013 |  |  | severity 4 \u2192 8 (increased) "
      "|\n\n",
      format_change_markdown(
          result, {.old_label = "folder rev-b", .new_label = "folder rev-c"}));
}

TEST(FormatChangeMarkdown, SaysSoWhenNothingChanged) {
  const std::string text = format_change_markdown(models::GateResult{});
  EXPECT_NE(std::string::npos,
            text.find("## Rule findings\n\nNo rule fired.\n"));
  EXPECT_NE(std::string::npos, text.find("## Components\n\nNo changes.\n"));
  EXPECT_NE(std::string::npos, text.find("## FMEA rows\n\nNo changes.\n"));
}

}  // namespace
}  // namespace tarven::reporters
