/*
 * Evaluates the change rules of a YAML file against diff events and the old and new FMEA rows.
 * load_rules turns the file into a JSON list, compile_rules checks it and converts it into typed
 * rules, and evaluate_loaded_rules passes each rule to the check for its kind. The results come in
 * rule file order, and within a rule in the order of the events or rows that caused them. Faults
 * in the content of the file surface as RuleFileError before any check has run.
 */
#include "change_rules/evaluator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "change_rules/message_template.h"
#include "config/yaml_plain.h"
#include "util/decode.h"
#include "util/file.h"
#include "util/layout.h"
#include "util/text.h"

namespace tarven::change_rules {
namespace {

namespace fs = std::filesystem;
using models::DiffEvent;
using models::DiffEventType;
using models::FailCategory;
using models::FMEAItem;
using models::RuleResult;
using models::Severity;

// Each kind selects one check function. A new kind also needs its id in kind_of, its template
// names in compile_rules and a case in evaluate_loaded_rules.
enum class RuleKind {
  TRACE_NEW_COMPONENT,
  SAFETY_REQ_TEST,
  SEVERITY_CONTROL_REVIEW
};

// A rule entry after validation, with its templates already parsed, so the checks themselves need
// not look at the JSON entry again.
struct ChangeRule {
  RuleKind kind = RuleKind::TRACE_NEW_COMPONENT;
  std::string id;
  Severity severity = Severity::ERROR;
  FailCategory category = FailCategory::TRACE_FAIL;
  MessageTemplate message;
  MessageTemplate action;
  // Read by the severity review only; the initial value equals the fallback in read_threshold.
  long long severity_gte = 8;
};

// The match is exact and case-sensitive. An id that is not a text gives no kind either, so
// compile_rules skips such an entry as it does an unknown rule.
std::optional<RuleKind> kind_of(const Json& id) {
  if (!id.is_string()) return std::nullopt;
  const std::string& text = id.get_ref<const std::string&>();
  if (text == "TRACE_NEW_COMPONENT") return RuleKind::TRACE_NEW_COMPONENT;
  if (text == "SAFETY_REQ_TEST") return RuleKind::SAFETY_REQ_TEST;
  if (text == "SEVERITY_CONTROL_REVIEW")
    return RuleKind::SEVERITY_CONTROL_REVIEW;
  return std::nullopt;
}

// For error messages: texts get quotes and other values appear as JSON, so a reader can tell the
// text "8" from the number 8.
std::string quoted(const Json& value) {
  return value.is_string() ? "\"" + value.get<std::string>() + "\""
                           : value.dump();
}

// Tests for presence only: a key holding null passes. The returned reference points into entry and
// must not outlive it.
const Json& required(const Json& entry, const char* key,
                     const std::string& where) {
  if (!entry.contains(key)) {
    throw RuleFileError(where + " has no '" + key + "'");
  }
  return entry.at(key);
}

// Stricter than required(): null, numbers and lists are refused as well, so a message such as 42
// has to be quoted in the YAML.
const std::string& required_text(const Json& entry, const char* key,
                                 const std::string& where) {
  const Json& value = required(entry, key, where);
  if (!value.is_string()) {
    throw RuleFileError(where + ": '" + key + "' must be a text, not " +
                        quoted(value));
  }
  return value.get_ref<const std::string&>();
}

// A value that is not a text takes the same path as an unknown word, so both end in one error
// message.
Severity read_severity(const Json& value, const std::string& where) {
  const auto severity = value.is_string()
                            ? models::parse<Severity>(value.get<std::string>())
                            : std::nullopt;
  if (!severity) {
    throw RuleFileError(where +
                        ": severity must be \"error\" or \"warning\", not " +
                        quoted(value));
  }
  return *severity;
}

// A missing or null category falls back to the default of the rule's kind, whereas one that is
// present but unknown is an error, so a misspelling is not silently replaced by the default.
FailCategory read_category(const Json& entry, RuleKind kind,
                           const std::string& where) {
  if (!entry.contains("category") || entry.at("category").is_null()) {
    return kind == RuleKind::SEVERITY_CONTROL_REVIEW ? FailCategory::RISK_FAIL
                                                     : FailCategory::TRACE_FAIL;
  }
  const Json& value = entry.at("category");
  const auto category =
      value.is_string() ? models::parse<FailCategory>(value.get<std::string>())
                        : std::nullopt;
  if (!category) {
    throw RuleFileError(where +
                        ": category must be TRACE_FAIL, COVERAGE_FAIL, "
                        "CONSISTENCY_FAIL or RISK_FAIL, not " +
                        quoted(value));
  }
  return *category;
}

// Yields 8 when 'when' or its severity_gte is missing or null. Anything else must have the right
// type: 7 is taken, while 7.5 and the text "7" are refused.
long long read_threshold(const Json& entry, const std::string& where) {
  if (!entry.contains("when") || entry.at("when").is_null()) return 8;
  const Json& when = entry.at("when");
  if (!when.is_object()) {
    throw RuleFileError(where + ": 'when' must be a mapping");
  }
  if (!when.contains("severity_gte") || when.at("severity_gte").is_null()) {
    return 8;
  }
  const Json& value = when.at("severity_gte");
  if (!value.is_number_integer()) {
    throw RuleFileError(where +
                        ": when.severity_gte must be a whole number, not " +
                        quoted(value));
  }
  return value.get<long long>();
}

// Every entry is checked before any rule runs, so a faulty rule file never
// yields a partial result.
std::vector<ChangeRule> compile_rules(const Json& rules) {
  if (rules.is_null()) return {};
  if (!rules.is_array()) {
    throw RuleFileError(
        "The rule file's 'rules' must be a list of rule entries");
  }
  std::vector<ChangeRule> compiled;
  // Entries are numbered from 1 in messages, so index 0 is reported as "Rule entry 1".
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const Json& entry = rules[i];
    std::string where = "Rule entry " + std::to_string(i + 1);
    if (!entry.is_object()) throw RuleFileError(where + " is not a mapping");
    const Json& id = required(entry, "id", where);
    where += " (" + text_of(id) + ")";
    // These keys are demanded before the id is looked up, so even a rule of unknown kind needs all
    // of them. Their values are checked only for known kinds.
    const Json& severity = required(entry, "severity", where);
    required(entry, "message", where);
    required(entry, "action", where);
    const auto kind = kind_of(id);
    if (!kind) continue;  // rules this version does not know are skipped
    const std::string& message = required_text(entry, "message", where);
    const std::string& action = required_text(entry, "action", where);
    // Members are initialised in the order written, so an entry with both a bad severity and a bad
    // category is reported for its severity.
    ChangeRule rule{.kind = *kind,
                    .id = id.get<std::string>(),
                    .severity = read_severity(severity, where),
                    .category = read_category(entry, *kind, where)};
    if (*kind == RuleKind::SEVERITY_CONTROL_REVIEW) {
      // The names listed for each template have to match the keys that the check later hands to
      // make_result. The action gets no old_value here because severity_control_review does not
      // supply one for it.
      rule.message = parse_template(message, where + ": the message",
                                    {"entity_id", "old_value", "new_value"});
      rule.action = parse_template(action, where + ": the action",
                                   {"entity_id", "new_value"});
      rule.severity_gte = read_threshold(entry, where);
    } else {
      rule.message =
          parse_template(message, where + ": the message", {"entity_id"});
      rule.action =
          parse_template(action, where + ": the action", {"entity_id"});
    }
    compiled.push_back(std::move(rule));
  }
  return compiled;
}

// Message and action are filled from separate maps because they may offer different names. The
// event is empty when a result cannot be tied to a single change.
RuleResult make_result(
    const ChangeRule& rule, const std::string& entity_id,
    const std::unordered_map<std::string, Json>& message_values,
    const std::unordered_map<std::string, Json>& action_values,
    std::optional<DiffEvent> event) {
  return {.rule_id = rule.id,
          .severity = rule.severity,
          .message = fill(rule.message, message_values),
          .entity_id = entity_id,
          .recommended_action = fill(rule.action, action_values),
          .category = rule.category,
          .diff_event = std::move(event)};
}

// Upper-case letters followed by digits as a whole word, Unicode-aware.
void add_designators(const std::string& text,
                     std::unordered_set<std::string>& out) {
  // Compiled once, on the first call, and then shared; initialising a local static is thread-safe.
  // If compiling fails the pointer stays null and the text contributes no designators, leaving
  // linked_components as the only source of cover.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("\\b([A-Z]+\\d+)\\b"), 0, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  if (!pattern) return;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string instead of copying it, so the string needs a name and must
  // outlive the matcher.
  const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
  if (U_FAILURE(status)) return;
  // Each find goes on after the previous match, so "R12/C4" yields both R12 and C4. "R12b" yields
  // nothing, since no word ends after its digits.
  while (matcher->find(status) && U_SUCCESS(status)) {
    std::string designator;
    matcher->group(1, status).toUTF8String(designator);
    out.insert(std::move(designator));
  }
}

// Reports each added component that no new FMEA row mentions. A row covers a component through
// linked_components or by naming it in its item text: an added C7 is covered by the item "Filter
// C7" even without a link.
void trace_new_component(const ChangeRule& rule,
                         const std::vector<DiffEvent>& events,
                         const std::vector<FMEAItem>& new_items,
                         std::vector<RuleResult>& results) {
  std::unordered_set<std::string> covered;
  for (const FMEAItem& item : new_items) {
    covered.insert(item.linked_components.begin(), item.linked_components.end());
    add_designators(item.item, covered);
  }
  for (const DiffEvent& event : events) {
    if (event.event_type != DiffEventType::COMPONENT_ADDED) continue;
    if (covered.contains(event.entity_id)) continue;
    // One map serves both templates, since entity_id is the only name either of them was parsed
    // with.
    const std::unordered_map<std::string, Json> values = {
        {"entity_id", event.entity_id}};
    results.push_back(make_result(rule, event.entity_id, values, values, event));
  }
}

// Reports the requirements of safety-relevant rows linked to an added or changed component. If C4
// changed and a row linked to it lists two requirements, two results follow; a requirement listed
// by two such rows is reported once for each row.
void safety_req_test(const ChangeRule& rule,
                     const std::vector<DiffEvent>& events,
                     const std::vector<FMEAItem>& new_items,
                     std::vector<RuleResult>& results) {
  std::unordered_set<std::string> changed;
  // Removed components are not collected, so a removal alone does not trigger this rule.
  for (const DiffEvent& event : events) {
    if (event.event_type == DiffEventType::COMPONENT_ADDED ||
        event.event_type == DiffEventType::COMPONENT_CHANGED) {
      changed.insert(event.entity_id);
    }
  }
  for (const FMEAItem& item : new_items) {
    if (!item.safety_relevant) continue;
    // One changed component is enough, and a row without links is never touched. Designators in
    // the item text do not count here, unlike in trace_new_component.
    const bool touched = std::any_of(
        item.linked_components.begin(), item.linked_components.end(),
        [&](const std::string& ref) { return changed.contains(ref); });
    if (!touched) continue;
    for (const std::string& requirement : item.requirement_ids) {
      const std::unordered_map<std::string, Json> values = {
          {"entity_id", requirement}};
      // No event is attached, because several changed components may have touched the same row.
      results.push_back(
          make_result(rule, requirement, values, values, std::nullopt));
    }
  }
}

// A later item with the same id replaces the earlier one, the same choice by_id makes in diff.cpp,
// so events and index refer to the same row. The pointers are valid as long as items is.
std::unordered_map<std::string, const FMEAItem*> index_items(
    const std::vector<FMEAItem>& items) {
  std::unordered_map<std::string, const FMEAItem*> index;
  for (const FMEAItem& item : items) index[item.id] = &item;
  return index;
}

// Reports rows whose severity rose to the threshold or above while the detection control stayed
// the same. With threshold 8, a step from 6 to 9 is reported, but 6 to 7 and 10 to 9 are not. A
// changed prevention control does not prevent the report.
void severity_control_review(const ChangeRule& rule,
                             const std::vector<DiffEvent>& events,
                             const std::vector<FMEAItem>& new_items,
                             const std::vector<FMEAItem>& old_items,
                             std::vector<RuleResult>& results) {
  const auto old_index = index_items(old_items);
  const auto new_index = index_items(new_items);
  for (const DiffEvent& event : events) {
    if (event.event_type != DiffEventType::SEVERITY_CHANGED) continue;
    // The conditional produces a temporary whose life the const reference extends. Without a
    // direction it is null, which differs from "increased", so the event is skipped.
    const Json& direction =
        event.metadata.is_object() && event.metadata.contains("direction")
            ? event.metadata.at("direction")
            : Json();
    if (direction != "increased") continue;
    // The type is tested before the value is read as a number; an event without a whole number is
    // passed over instead of ending the evaluation.
    if (!event.new_value.is_number_integer() ||
        event.new_value.get<long long>() < rule.severity_gte) {
      continue;
    }
    const auto old_item = old_index.find(event.entity_id);
    const auto new_item = new_index.find(event.entity_id);
    // The controls can be compared only when the row is in both lists, so an empty old list gives
    // no results from this rule.
    if (old_item == old_index.end() || new_item == new_index.end()) continue;
    if (old_item->second->detection_control !=
        new_item->second->detection_control) {
      continue;
    }
    results.push_back(make_result(
        rule, event.entity_id,
        {{"entity_id", event.entity_id},
         {"old_value", event.old_value},
         {"new_value", event.new_value}},
        {{"entity_id", event.entity_id}, {"new_value", event.new_value}},
        event));
  }
}

}  // namespace

fs::path default_rules_path() {
  const auto candidates = util::data_candidates(
      util::detect_layout(), "rules/default.yaml", "rules/default.yaml");
  std::string tried;
  for (const fs::path& candidate : candidates) {
    // The error_code overload makes a path that cannot be examined count as absent, so the search
    // moves on to the next candidate instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
    tried += (tried.empty() ? "" : ", ") + candidate.string();
  }
  throw FileNotFoundError(
      "Default rule file default.yaml not found (looked in " + tried + ")");
}

// A file that is not found raises FileNotFoundError; one that is found but cannot be read, decoded
// or parsed raises RuleFileError with its path. Callers can therefore tell a wrong path from a
// faulty file.
Json load_rules(const std::optional<fs::path>& rules_path) {
  const fs::path path = rules_path ? *rules_path : default_rules_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    throw FileNotFoundError("Rule file not found: " + path.string());
  }
  std::string text;
  try {
    text = util::read_file(path);
  } catch (const fs::filesystem_error& e) {
    throw RuleFileError("Cannot read rule file " + path.string() + ": " +
                        e.code().message());
  }
  std::optional<std::string> decoded = util::decode_utf8(std::move(text));
  if (!decoded) {
    throw RuleFileError("Rule file " + path.string() + " is not valid UTF-8");
  }
  text = std::move(*decoded);
  Json data;
  // Conversion to JSON sits inside the try as well, so a YAML error raised while converting gets
  // the same message with the path.
  try {
    data = config::yaml_plain::to_json(config::yaml_plain::load_plain(text));
  } catch (const YAML::Exception& e) {
    throw RuleFileError("Rule file " + path.string() + " is not valid YAML: " +
                        config::yaml_plain::describe(e));
  } catch (const config::yaml_plain::ExpansionLimitError& e) {
    throw RuleFileError("Rule file " + path.string() +
                        " is refused: " + e.what());
  }
  // A document that is null, or that has no rules, is a valid file with an empty rule list, not an
  // error.
  if (data.is_null()) return Json::array();
  if (!data.is_object()) {
    throw RuleFileError("Rule file " + path.string() +
                        " must hold a mapping with the key 'rules'");
  }
  if (!data.contains("rules") || data.at("rules").is_null())
    return Json::array();
  // Whether this is really a list is left to compile_rules, which also serves callers that pass
  // rules without loading them here.
  return data.at("rules");
}

std::vector<RuleResult> evaluate_loaded_rules(
    const Json& rules, const std::vector<DiffEvent>& diff_events,
    const std::vector<FMEAItem>& new_fmea_items,
    const std::vector<FMEAItem>& old_fmea_items) {
  std::vector<RuleResult> results;
  // compile_rules finishes the whole list before the first iteration, so an error in the last
  // entry is thrown before any check runs. The returned vector lives until the loop ends.
  for (const ChangeRule& rule : compile_rules(rules)) {
    switch (rule.kind) {
      case RuleKind::TRACE_NEW_COMPONENT:
        trace_new_component(rule, diff_events, new_fmea_items, results);
        break;
      case RuleKind::SAFETY_REQ_TEST:
        safety_req_test(rule, diff_events, new_fmea_items, results);
        break;
      case RuleKind::SEVERITY_CONTROL_REVIEW:
        severity_control_review(rule, diff_events, new_fmea_items,
                                old_fmea_items, results);
        break;
    }
  }
  return results;
}

// Reads the rule file anew on every call; evaluate_loaded_rules avoids that when one list is used
// repeatedly. The component list is not consulted, because added and changed components reach the
// rules through the diff events.
std::vector<RuleResult> evaluate_rules(
    const std::vector<DiffEvent>& diff_events,
    const std::vector<FMEAItem>& new_fmea_items,
    const std::vector<models::Component>& /*new_components*/,
    const std::vector<FMEAItem>& old_fmea_items,
    const std::optional<fs::path>& rules_path) {
  return evaluate_loaded_rules(load_rules(rules_path), diff_events,
                               new_fmea_items, old_fmea_items);
}

}  // namespace tarven::change_rules
