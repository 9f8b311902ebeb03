#pragma once

// The format-free records every layer shares. Adapters produce components,
// nets, connections and FMEA rows; checks produce violations; scoring
// produces the gate result. Build Component and Violation through
// make_component and make_violation, which apply their normalisation.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/shared_list.h"
#include "util/json.h"

namespace tarven::models {

// Map of text to text that keeps insertion order.
using TextMap = nlohmann::ordered_map<std::string, std::string>;

// The severity of a finding and of a change-rule result alike.
enum class Severity { ERROR, WARNING };
enum class DiffEventType {
  COMPONENT_ADDED,
  COMPONENT_REMOVED,
  COMPONENT_CHANGED,
  FMEA_ROW_ADDED,
  FMEA_ROW_REMOVED,
  FMEA_ROW_CHANGED,
  SEVERITY_CHANGED,
  CONTROL_CHANGED
};
enum class FailCategory {
  TRACE_FAIL,
  COVERAGE_FAIL,
  CONSISTENCY_FAIL,
  RISK_FAIL
};
enum class GateVerdict { PASS, CONDITIONAL, WARN, FAIL };

// Value texts: "error", "component_added", "TRACE_FAIL", "PASS", ...
std::string to_string(Severity value);
std::string to_string(DiffEventType value);
std::string to_string(FailCategory value);
std::string to_string(GateVerdict value);

// The member whose value text is exactly text; nothing otherwise.
template <typename E>
std::optional<E> parse(std::string_view text);
template <>
std::optional<Severity> parse(std::string_view text);
template <>
std::optional<DiffEventType> parse(std::string_view text);
template <>
std::optional<FailCategory> parse(std::string_view text);
template <>
std::optional<GateVerdict> parse(std::string_view text);

// Process exit code for command-line callers: 0, 10, 20, 30.
int exit_code(GateVerdict verdict);

struct Component {
  std::string reference;
  std::string value;
  std::string category;
  std::string part_number;
  std::string manufacturer;
  std::string description;
  std::string footprint;
  std::string id;
  TextMap extra_fields;
  bool operator==(const Component&) const = default;
};

// An empty id becomes the reference; a given id stays.
Component make_component(Component component);

struct Net {
  std::string name;
  // (reference, pin name) in the order found; a pair may repeat.
  std::vector<std::pair<std::string, std::string>> pins;
  bool operator==(const Net&) const = default;
};

struct Connection {
  std::string from_ref;
  std::string to_ref;
  std::string net_name;
  std::string pin_from;
  std::string pin_to;
  bool operator==(const Connection&) const = default;
};

// A net joining more distinct parts than the pairing limit: its parts are
// not paired, so none of its connections is checked.
struct UnpairedNet {
  std::string net_name;
  long long part_count = 0;
  bool operator==(const UnpairedNet&) const = default;
};

struct FMEAItem {
  std::string id;
  std::string item;
  std::string function;
  std::string failure_mode;
  std::string failure_effect;
  std::string failure_cause;
  long long severity = 1;
  long long occurrence = 1;
  long long detection = 1;
  std::string ap = "L";
  std::string prevention_control;
  std::string detection_control;
  std::vector<std::string> linked_components;
  bool safety_relevant = false;
  std::vector<std::string> requirement_ids;
  // The merged worksheet range ("C3:C5") the failure mode was written in,
  // which makes the rows of that range one failure mode with several causes;
  // "" when the row has the failure mode in a cell of its own.
  std::string failure_mode_range;
  bool operator==(const FMEAItem&) const = default;
};

struct Violation {
  std::string check_id;
  Severity severity = Severity::ERROR;
  std::string entity_id;
  std::string message;
  std::string recommended_action;
  Json evidence = Json::object();
  std::string entity_type;
  std::string issue_code;
  std::string location_hint;
  std::string finding_key;
  bool operator==(const Violation&) const = default;
};

// An empty finding key becomes compute_finding_key of the fields; a given
// key stays, even when the fields would give another.
Violation make_violation(Violation violation);

// The findings of a run: the scoring result, the artifact made from it and
// the outcome of the check share them.
using FindingList = SharedList<Violation>;

struct ScoreBreakdown {
  std::string check_id;
  long long count = 0;
  long long weight = 0;
  long long deducted = 0;
  bool operator==(const ScoreBreakdown&) const = default;
};

struct SubScore {
  std::string category;
  long long score = 100;
  long long max_deduction = 0;
  long long actual_deduction = 0;
  long long violation_count = 0;
  bool operator==(const SubScore&) const = default;
};

struct DiffEvent {
  DiffEventType event_type = DiffEventType::COMPONENT_ADDED;
  std::string entity_type;
  std::string entity_id;
  Json old_value;  // null for an addition
  Json new_value;  // null for a removal
  Json metadata = Json::object();
  bool operator==(const DiffEvent&) const = default;
};

struct RuleResult {
  std::string rule_id;
  Severity severity = Severity::ERROR;
  std::string message;
  std::string entity_id;
  std::string recommended_action;
  FailCategory category = FailCategory::TRACE_FAIL;
  std::optional<DiffEvent> diff_event;
  bool operator==(const RuleResult&) const = default;
};

// What scoring counted, and the sizes of the inputs the gate check adds.
// Empty versions mean the result did not come from scoring (the change
// checker's results).
struct ScoreSummary {
  long long errors = 0;
  long long warnings = 0;
  long long total_violations = 0;
  long long total_deduction = 0;
  std::string score_model_version;
  std::string rule_set_version;
  std::string weights_hash;
  long long total_components = 0;
  long long covered_components = 0;
  long long total_fmea_rows = 0;
  bool operator==(const ScoreSummary&) const = default;
};

struct GateResult {
  GateVerdict verdict = GateVerdict::PASS;
  long long score = 0;
  FindingList violations;
  std::vector<RuleResult> errors;
  std::vector<RuleResult> warnings;
  std::vector<DiffEvent> diff_summary;
  std::vector<ScoreBreakdown> score_breakdown;
  std::vector<SubScore> sub_scores;
  long long pass_threshold = 85;
  long long warn_threshold = 60;
  ScoreSummary summary;
  Json metadata = Json::object();
  bool operator==(const GateResult&) const = default;
};

// Placeholders for later extensions; nothing creates or reads them yet.
struct RequirementLink {
  std::string requirement_id;
  std::vector<std::string> linked_fmea_ids;
  std::vector<std::string> linked_test_ids;
  bool operator==(const RequirementLink&) const = default;
};

struct ChangeImpact {
  std::string change_id;
  std::vector<std::string> affected_components;
  std::vector<std::string> affected_fmea_ids;
  std::string impact_description;
  bool operator==(const ChangeImpact&) const = default;
};

// First 16 hex digits of SHA-256("check:type:entity:issue[:hint]"); the hint
// and its colon are appended only when the hint is not empty.
std::string compute_finding_key(std::string_view check_id,
                                std::string_view entity_type,
                                std::string_view entity_id,
                                std::string_view issue_code,
                                std::string_view location_hint = "");

}  // namespace tarven::models
