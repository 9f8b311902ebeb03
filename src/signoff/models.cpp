/*
 * Converts sign-off records to and from JSON and holds the table of which state may follow which.
 * Reading goes through helpers that accept an absent or null key but throw SignoffFormatError on a
 * wrong type, then through the text tables for decision and state, and ends in the factory that
 * fills in an empty timestamp. Checking a change of state is a separate step, validate_transition,
 * which neither reading nor building a record calls.
 */
#include "signoff/models.h"

#include <utility>

namespace tarven::signoff {
namespace {

// Both directions of conversion read these tables, so a text written by to_dict parses back to the
// same member.
constexpr std::pair<SignoffDecision, std::string_view> DECISION_TEXTS[] = {
    {SignoffDecision::APPROVED, "approved"},
    {SignoffDecision::REJECTED, "rejected"},
    {SignoffDecision::DEFERRED, "deferred"}};
constexpr std::pair<SignoffState, std::string_view> STATE_TEXTS[] = {
    {SignoffState::PENDING, "pending"},   {SignoffState::APPROVED, "approved"},
    {SignoffState::REJECTED, "rejected"}, {SignoffState::DEFERRED, "deferred"},
    {SignoffState::LOCKED, "locked"},     {SignoffState::REWORK, "rework"}};

// The fallback covers only an absent or null key; an empty string that is present is returned as
// it is.
std::string read_text(const Json& map, const char* key,
                      std::string fallback = "") {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  if (!it->is_string())
    throw SignoffFormatError(std::string("Sign-off key '") + key +
                             "' must be a string");
  return it->get<std::string>();
}

// One item that is not a string refuses the whole list, so callers never get a partial one.
std::vector<std::string> read_text_list(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  const auto refuse = [key] {
    throw SignoffFormatError(std::string("Sign-off key '") + key +
                             "' must be a list of strings");
  };
  if (!it->is_array()) refuse();
  std::vector<std::string> items;
  for (const Json& item : *it) {
    if (!item.is_string()) refuse();
    items.push_back(item.get<std::string>());
  }
  return items;
}

// Numbers and other non-string values are refused rather than converted, and an absent or null key
// gives an empty map.
std::map<std::string, std::string> read_text_map(const Json& map,
                                                 const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  const auto refuse = [key] {
    throw SignoffFormatError(std::string("Sign-off key '") + key +
                             "' must be a mapping of strings");
  };
  if (!it->is_object()) refuse();
  std::map<std::string, std::string> items;
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) refuse();
    items[name] = value.get<std::string>();
  }
  return items;
}

}  // namespace

// Lists only direct successors. LOCKED has none and is final, REJECTED gets back to PENDING only
// through REWORK, and DEFERRED returns there directly. No state lists itself, so repeating a state
// is refused too.
const std::map<SignoffState, std::vector<SignoffState>> VALID_TRANSITIONS = {
    {SignoffState::PENDING,
     {SignoffState::APPROVED, SignoffState::REJECTED, SignoffState::DEFERRED}},
    {SignoffState::APPROVED, {SignoffState::LOCKED}},
    {SignoffState::REJECTED, {SignoffState::REWORK}},
    {SignoffState::DEFERRED, {SignoffState::PENDING}},
    {SignoffState::REWORK, {SignoffState::PENDING}},
    {SignoffState::LOCKED, {}},
};

std::string to_string(SignoffDecision decision) {
  for (const auto& [member, text] : DECISION_TEXTS)
    if (member == decision) return std::string(text);
  // Reached only by a value that the table does not list, such as one cast from an integer.
  return "deferred";
}

std::string to_string(SignoffState state) {
  for (const auto& [member, text] : STATE_TEXTS)
    if (member == state) return std::string(text);
  return "pending";
}

// The match is exact and case-sensitive: "approved" parses, "Approved" gives nullopt.
std::optional<SignoffDecision> parse_decision(std::string_view text) {
  for (const auto& [member, value] : DECISION_TEXTS)
    if (value == text) return member;
  return std::nullopt;
}

std::optional<SignoffState> parse_state(std::string_view text) {
  for (const auto& [member, value] : STATE_TEXTS)
    if (value == text) return member;
  return std::nullopt;
}

// Never returns false: a listed transition gives true and anything else throws, so ignoring the
// result cannot hide a refusal. PENDING to APPROVED passes, while PENDING to LOCKED throws because
// APPROVED has to come between.
bool validate_transition(SignoffState from, SignoffState to) {
  const auto it = VALID_TRANSITIONS.find(from);
  if (it != VALID_TRANSITIONS.end())
    for (SignoffState allowed : it->second)
      if (allowed == to) return true;
  throw SignoffStateError("Invalid transition: " + to_string(from) +
                          " \u2192 " + to_string(to));
}

Json SignoffRecord::to_dict() const {
  Json map = Json::object();
  map["signoff_id"] = signoff_id;
  map["run_id"] = run_id;
  map["decision"] = to_string(decision);
  map["state"] = to_string(state);
  map["reviewer"] = reviewer;
  map["rationale"] = rationale;
  map["timestamp"] = timestamp;
  map["waiver_refs"] = waiver_refs;
  map["conditions"] = conditions;
  // Left out when empty; from_dict reads the absent key back as an empty map, so nothing is lost.
  // The other fields are written even when empty.
  if (!input_hashes.empty()) map["input_hashes"] = input_hashes;
  return map;
}

SignoffRecord SignoffRecord::from_dict(const Json& map,
                                       const util::Clock& clock) {
  if (!map.is_object())
    throw SignoffFormatError("Sign-off record must be a JSON object");
  // The defaults are texts and take the same parsing path as stored values, so an object with
  // neither key becomes a deferred decision in the pending state.
  const std::string decision = read_text(map, "decision", "deferred");
  const std::string state = read_text(map, "state", "pending");
  const auto parsed_decision = parse_decision(decision);
  if (!parsed_decision)
    throw SignoffFormatError("Unknown sign-off decision: " + decision);
  const auto parsed_state = parse_state(state);
  if (!parsed_state)
    throw SignoffFormatError("Unknown sign-off state: " + state);
  return make_signoff_record(
      {.signoff_id = read_text(map, "signoff_id"),
       .run_id = read_text(map, "run_id"),
       .decision = *parsed_decision,
       .reviewer = read_text(map, "reviewer"),
       .rationale = read_text(map, "rationale"),
       .timestamp = read_text(map, "timestamp"),
       .state = *parsed_state,
       .waiver_refs = read_text_list(map, "waiver_refs"),
       .conditions = read_text_list(map, "conditions"),
       .input_hashes = read_text_map(map, "input_hashes")},
      clock);
}

SignoffRecord make_signoff_record(SignoffRecord record,
                                  const util::Clock& clock) {
  // The clock is read only for an empty timestamp: a stored time survives reloading, while a map
  // without one gets the time of the load.
  if (record.timestamp.empty()) record.timestamp = util::now_iso(clock);
  return record;
}

}  // namespace tarven::signoff
