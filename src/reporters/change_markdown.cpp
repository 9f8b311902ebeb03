/*
 * Builds one string from top to bottom: the verdict as title, a short list of facts about the run,
 * the rule findings, then two tables of diff events. Both event tables scan the same diff_summary
 * and keep the events of their own entity_type, while the count in the list covers the whole
 * summary. A JSON value is first turned into plain text, then joined with others where a change
 * has several parts, and escaped last, when its table row is written.
 */
#include "reporters/change_markdown.h"

#include <vector>

namespace tarven::reporters {
namespace {

using models::DiffEvent;
using models::DiffEventType;

// Works byte by byte, which suits UTF-8 because no byte of a multi-byte character equals an ASCII
// pipe or line break. A CRLF becomes two blanks.
std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n' || c == '\r')
      out += ' ';
    else
      out += c;
  }
  return out;
}

// A string comes back without its JSON quotes and null as empty text; other kinds become compact
// JSON. The replace handler keeps dump from throwing on invalid UTF-8 inside an array or object.
std::string value_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Escapes each cell itself, so callers must hand over raw text; a cell escaped beforehand would
// get a second backslash.
std::string row(const std::vector<std::string>& cells) {
  std::string out = "|";
  for (const std::string& c : cells) out += " " + cell(c) + " |";
  return out + "\n";
}

// "value: 500mA → 750mA; part_number: ..." for the fields a change lists.
std::string changes_text(const Json& metadata) {
  // value() throws on JSON that is not an object, so the kind is tested first and absent changes
  // end as empty text.
  const Json changes =
      metadata.is_object() ? metadata.value("changes", Json()) : Json();
  if (!changes.is_object()) return "";
  std::string out;
  for (const auto& [field, change] : changes.items()) {
    if (!out.empty()) out += "; ";
    out += field + ": " + value_text(change.value("old", Json())) + " \u2192 " +
           value_text(change.value("new", Json()));
  }
  return out;
}

std::string event_detail(const DiffEvent& e) {
  switch (e.event_type) {
    case DiffEventType::SEVERITY_CHANGED:
      return "severity " + value_text(e.old_value) + " \u2192 " +
             value_text(e.new_value) + " (" +
             value_text(e.metadata.value("direction", Json())) + ")";
    case DiffEventType::CONTROL_CHANGED: {
      std::string out;
      for (const char* key : {"prevention", "detection"}) {
        const Json before =
            e.old_value.is_object() ? e.old_value.value(key, Json()) : Json();
        const Json after =
            e.new_value.is_object() ? e.new_value.value(key, Json()) : Json();
        // An unchanged control is left out: prevention going from A to B with detection the same
        // gives only "prevention control: A → B". A key missing on both sides compares null with
        // null and is skipped too.
        if (before == after) continue;
        if (!out.empty()) out += "; ";
        out += std::string(key) + " control: " + value_text(before) +
               " \u2192 " + value_text(after);
      }
      return out;
    }
    case DiffEventType::COMPONENT_CHANGED:
    case DiffEventType::FMEA_ROW_CHANGED:
      return changes_text(e.metadata);
    default:
      return "";
  }
}

std::string change_word(DiffEventType type) {
  switch (type) {
    case DiffEventType::COMPONENT_ADDED:
    case DiffEventType::FMEA_ROW_ADDED:
      return "added";
    case DiffEventType::COMPONENT_REMOVED:
    case DiffEventType::FMEA_ROW_REMOVED:
      return "removed";
    case DiffEventType::SEVERITY_CHANGED:
      return "severity changed";
    case DiffEventType::CONTROL_CHANGED:
      return "controls changed";
    default:
      return "changed";
  }
}

void events_table(std::string& out, const std::string& title,
                  const std::string& entity_type, const std::string& entity_word,
                  const std::vector<DiffEvent>& events) {
  std::vector<const DiffEvent*> chosen;
  for (const DiffEvent& e : events)
    if (e.entity_type == entity_type) chosen.push_back(&e);
  out += "## " + title + "\n\n";
  if (chosen.empty()) {
    out += "No changes.\n\n";
    return;
  }
  out += row({"Change", entity_word, "Old", "New", "Details"});
  out += "|---|---|---|---|---|\n";
  for (const DiffEvent* e : chosen) {
    // These two event types show their old and new values under Details, so the Old and New cells
    // stay empty for them.
    const bool plain = e->event_type != DiffEventType::CONTROL_CHANGED &&
                       e->event_type != DiffEventType::SEVERITY_CHANGED;
    out += row({change_word(e->event_type), e->entity_id,
                plain ? value_text(e->old_value) : "",
                plain ? value_text(e->new_value) : "", event_detail(*e)});
  }
  out += "\n";
}

void findings_table(std::string& out, const models::GateResult& result) {
  out += "## Rule findings\n\n";
  if (result.errors.empty() && result.warnings.empty()) {
    out += "No rule fired.\n\n";
    return;
  }
  out += row({"Severity", "Rule", "Entity", "Message", "Recommended action"});
  out += "|---|---|---|---|---|\n";
  // Errors come before warnings, each list in its stored order.
  for (const auto* list : {&result.errors, &result.warnings})
    for (const models::RuleResult& r : *list)
      out += row({models::to_string(r.severity), r.rule_id, r.entity_id,
                  r.message, r.recommended_action});
  out += "\n";
}

}  // namespace

std::string format_change_markdown(const models::GateResult& result,
                                   const ChangeMarkdownOptions& options) {
  std::string out =
      "# Change review: " + models::to_string(result.verdict) + "\n\n";
  if (!options.old_label.empty())
    out += "- Old revision: " + cell(options.old_label) + "\n";
  if (!options.new_label.empty())
    out += "- New revision: " + cell(options.new_label) + "\n";
  const Json& meta = result.metadata;
  // The const operator[] requires an existing key, so contains() has to come first.
  if (meta.is_object() && meta.contains("timestamp"))
    out += "- Checked: " + value_text(meta["timestamp"]) + "\n";
  out += "- Diff events: " + std::to_string(result.diff_summary.size()) +
         ", errors: " + std::to_string(result.errors.size()) +
         ", warnings: " + std::to_string(result.warnings.size()) + "\n\n";
  findings_table(out, result);
  events_table(out, "Components", "component", "Component", result.diff_summary);
  events_table(out, "FMEA rows", "fmea_row", "Row", result.diff_summary);
  return out;
}

}  // namespace tarven::reporters
