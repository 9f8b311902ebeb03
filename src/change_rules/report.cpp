/*
 * Builds the change report as one JSON document. Each rule result and diff event becomes an
 * object, the objects are gathered into arrays, and the finished document is rendered with the
 * requested indent.
 */
#include "change_rules/report.h"

#include <stdexcept>

#include "util/json_io.h"

namespace tarven::change_rules {
namespace {

// Every inner pair starts with a string key, which is what makes the nested braces build an object
// and not an array. Enumerations are written as their value texts.
Json rule_result_json(const models::RuleResult& r) {
  return {{"rule_id", r.rule_id},
          {"severity", models::to_string(r.severity)},
          {"category", models::to_string(r.category)},
          {"entity_id", r.entity_id},
          {"message", r.message},
          {"recommended_action", r.recommended_action}};
}

Json diff_event_json(const models::DiffEvent& e) {
  return {{"event_type", models::to_string(e.event_type)},
          {"entity_type", e.entity_type},
          {"entity_id", e.entity_id},
          {"old_value", e.old_value},
          {"new_value", e.new_value},
          {"metadata", e.metadata}};
}

}  // namespace

std::string format_json(const models::GateResult& result, int indent) {
  // Checked first, so a bad indent fails before any record is converted.
  if (indent < 0) throw std::invalid_argument("indent must not be negative");
  // Starting from an explicit array keeps an empty list in the report as [] and not null.
  Json errors = Json::array();
  for (const auto& r : result.errors) errors.push_back(rule_result_json(r));
  Json warnings = Json::array();
  for (const auto& r : result.warnings) warnings.push_back(rule_result_json(r));
  Json events = Json::array();
  for (const auto& e : result.diff_summary)
    events.push_back(diff_event_json(e));
  const Json report = {{"version", CHANGE_REPORT_VERSION},
                       {"verdict", models::to_string(result.verdict)},
                       {"metadata", result.metadata},
                       {"errors", std::move(errors)},
                       {"warnings", std::move(warnings)},
                       {"diff_summary", std::move(events)}};
  // Invalid UTF-8 cannot come from the readers (they fall back to
  // ISO-8859-1); replacing it keeps a report from failing on a hand-built
  // record.
  return util::render_document(report, indent);
}

}  // namespace tarven::change_rules
