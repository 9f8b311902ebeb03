/*
 * Converts the shared enums to and from their stored texts, maps a gate verdict to a process exit
 * code, and fills in the derived fields of components and violations. One table per enum serves
 * both directions, so to_string and parse cannot drift apart: the first searches by member through
 * name_of, the second by text through find_member. make_violation turns to compute_finding_key
 * when no key was given, so equal identifying fields give equal keys.
 */
#include "models/canonical.h"

#include <array>

#include "util/hash.h"

namespace tarven::models {
namespace {

// Matches byte for byte, so "Error" finds nothing in kSeverity. N has to equal the number of rows
// filled in: a spare slot would hold a null name, which must not be compared with text.
template <typename E, std::size_t N>
std::optional<E> find_member(const std::array<std::pair<E, const char*>, N>& table,
                             std::string_view text) {
  for (const auto& [member, name] : table)
    if (text == name) return member;
  return std::nullopt;
}

// A value without a row gives an empty text and no error, so a new enumerator needs a row in its
// table too.
template <typename E, std::size_t N>
std::string name_of(const std::array<std::pair<E, const char*>, N>& table,
                    E value) {
  for (const auto& [member, name] : table)
    if (member == value) return name;
  return "";
}

constexpr std::array<std::pair<Severity, const char*>, 2> kSeverity{
    {{Severity::ERROR, "error"}, {Severity::WARNING, "warning"}}};
constexpr std::array<std::pair<DiffEventType, const char*>, 8> kDiffEventType{{
    {DiffEventType::COMPONENT_ADDED, "component_added"},
    {DiffEventType::COMPONENT_REMOVED, "component_removed"},
    {DiffEventType::COMPONENT_CHANGED, "component_changed"},
    {DiffEventType::FMEA_ROW_ADDED, "fmea_row_added"},
    {DiffEventType::FMEA_ROW_REMOVED, "fmea_row_removed"},
    {DiffEventType::FMEA_ROW_CHANGED, "fmea_row_changed"},
    {DiffEventType::SEVERITY_CHANGED, "severity_changed"},
    {DiffEventType::CONTROL_CHANGED, "control_changed"},
}};
constexpr std::array<std::pair<FailCategory, const char*>, 4> kFailCategory{{
    {FailCategory::TRACE_FAIL, "TRACE_FAIL"},
    {FailCategory::COVERAGE_FAIL, "COVERAGE_FAIL"},
    {FailCategory::CONSISTENCY_FAIL, "CONSISTENCY_FAIL"},
    {FailCategory::RISK_FAIL, "RISK_FAIL"},
}};
constexpr std::array<std::pair<GateVerdict, const char*>, 4> kGateVerdict{{
    {GateVerdict::PASS, "PASS"},
    {GateVerdict::CONDITIONAL, "CONDITIONAL"},
    {GateVerdict::WARN, "WARN"},
    {GateVerdict::FAIL, "FAIL"},
}};

}  // namespace

std::string to_string(Severity v) { return name_of(kSeverity, v); }
std::string to_string(DiffEventType v) { return name_of(kDiffEventType, v); }
std::string to_string(FailCategory v) { return name_of(kFailCategory, v); }
std::string to_string(GateVerdict v) { return name_of(kGateVerdict, v); }

template <>
std::optional<Severity> parse(std::string_view text) {
  return find_member(kSeverity, text);
}
template <>
std::optional<DiffEventType> parse(std::string_view text) {
  return find_member(kDiffEventType, text);
}
template <>
std::optional<FailCategory> parse(std::string_view text) {
  return find_member(kFailCategory, text);
}
template <>
std::optional<GateVerdict> parse(std::string_view text) {
  return find_member(kGateVerdict, text);
}

// The codes do not follow the order of the enumerators: CONDITIONAL is declared before WARN but
// returns 20 against WARN's 10.
int exit_code(GateVerdict verdict) {
  switch (verdict) {
    case GateVerdict::PASS:
      return 0;
    case GateVerdict::WARN:
      return 10;
    case GateVerdict::CONDITIONAL:
      return 20;
    case GateVerdict::FAIL:
      return 30;
  }
  // Reached only by a value outside the enumerators, which counts as a failure.
  return 30;
}

Component make_component(Component component) {
  if (component.id.empty()) component.id = component.reference;
  return component;
}

Violation make_violation(Violation violation) {
  // Message, severity and evidence take no part in the key, so rewording a finding leaves its key
  // unchanged.
  if (violation.finding_key.empty())
    violation.finding_key = compute_finding_key(
        violation.check_id, violation.entity_type, violation.entity_id,
        violation.issue_code, violation.location_hint);
  return violation;
}

std::string compute_finding_key(std::string_view check_id,
                                std::string_view entity_type,
                                std::string_view entity_id,
                                std::string_view issue_code,
                                std::string_view location_hint) {
  std::string joined;
  // The 4 is room for the colons: "A", "part", "R1", "X" and the hint "p2" join to
  // "A:part:R1:X:p2", 10 + 4 = 14 bytes.
  joined.reserve(check_id.size() + entity_type.size() + entity_id.size() +
                 issue_code.size() + location_hint.size() + 4);
  joined.append(check_id).append(":").append(entity_type).append(":");
  joined.append(entity_id).append(":").append(issue_code);
  if (!location_hint.empty()) joined.append(":").append(location_hint);
  return util::sha256_hex(joined).substr(0, 16);
}

}  // namespace tarven::models
