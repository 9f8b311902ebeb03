/*
 * Compares the violations of two runs by finding key and renders the outcome as JSON. Violations
 * can first be read back from a stored artifact; compute_delta then indexes both lists by key,
 * sorts each key into new, persistent or resolved, and copies the matching violations into the
 * result. The to_dict methods turn that result into nested objects, with a shortened form of each
 * violation.
 */
#include "delta/finding_delta.h"

#include <map>
#include <utility>

#include "models/run_artifact.h"

namespace tarven::delta {
namespace {

using models::Violation;

// std::map orders UTF-8 keys bytewise, which is code-point order.
using KeyIndex = std::map<std::string, const Violation*>;

// The index points into the given vector, so that vector must outlive it and stay unchanged while
// it is in use.
KeyIndex index_by_key(const std::vector<Violation>& violations) {
  KeyIndex index;
  for (const Violation& v : violations) index[v.finding_key] = &v;
  return index;
}

// The fields a reviewer needs to recognise a finding; action, evidence and
// key are left out because the finding object carries the key already.
Json violation_summary(const Violation& v) {
  Json out = Json::object();
  out["check_id"] = v.check_id;
  out["entity_id"] = v.entity_id;
  out["entity_type"] = v.entity_type;
  out["issue_code"] = v.issue_code;
  out["location_hint"] = v.location_hint;
  out["severity"] = models::to_string(v.severity);
  out["message"] = v.message;
  return out;
}

Json findings_array(const std::vector<FindingDelta>& findings) {
  // Starting from an explicit array makes an empty list render as [].
  Json out = Json::array();
  for (const FindingDelta& f : findings) out.push_back(f.to_dict());
  return out;
}

}  // namespace

std::string to_string(FindingDeltaType value) {
  switch (value) {
    case FindingDeltaType::NEW:
      return "new";
    case FindingDeltaType::RESOLVED:
      return "resolved";
    case FindingDeltaType::PERSISTENT:
      return "persistent";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer.
  return "";
}

Json FindingDelta::to_dict() const {
  Json out = Json::object();
  out["delta_type"] = to_string(delta_type);
  out["finding_key"] = finding_key;
  if (current) out["current"] = violation_summary(*current);
  if (previous) out["previous"] = violation_summary(*previous);
  return out;
}

Json DeltaResult::to_dict() const {
  Json out = Json::object();
  out["base_run_id"] = base_run_id;
  out["current_run_id"] = current_run_id;
  out["schema_version"] = schema_version;
  // The counts come from the lists themselves, so they always agree with the arrays below.
  out["new_count"] = new_findings.size();
  out["resolved_count"] = resolved_findings.size();
  out["persistent_count"] = persistent_findings.size();
  out["new_findings"] = findings_array(new_findings);
  out["resolved_findings"] = findings_array(resolved_findings);
  out["persistent_findings"] = findings_array(persistent_findings);
  return out;
}

DeltaResult compute_delta(const std::vector<Violation>& previous,
                          const std::vector<Violation>& current,
                          const DeltaRunIds& run_ids) {
  const KeyIndex before = index_by_key(previous);
  const KeyIndex now = index_by_key(current);
  DeltaResult result{.base_run_id = run_ids.base_run_id,
                     .current_run_id = run_ids.current_run_id};
  // With previous keys a, b and current keys b, c, c, this loop files b as persistent and c once
  // as new; the loop after it files a as resolved.
  for (const auto& [key, violation] : now) {
    const auto match = before.find(key);
    if (match == before.end()) {
      result.new_findings.push_back({.delta_type = FindingDeltaType::NEW,
                                     .current = *violation,
                                     .finding_key = key});
    } else {
      // Both sides are kept because only the key has to match: severity or message may differ
      // between the runs.
      result.persistent_findings.push_back(
          {.delta_type = FindingDeltaType::PERSISTENT,
           .current = *violation,
           .previous = *match->second,
           .finding_key = key});
    }
  }
  for (const auto& [key, violation] : before) {
    // Keys in both runs were filed as persistent above, so each key ends up in exactly one list.
    if (now.contains(key)) continue;
    result.resolved_findings.push_back({.delta_type = FindingDeltaType::RESOLVED,
                                        .previous = *violation,
                                        .finding_key = key});
  }
  return result;
}

std::vector<Violation> extract_violations_from_artifact(const Json& artifact) {
  if (!artifact.is_object())
    throw ViolationExtractionError("Run artifact is not a JSON object");
  const auto stored = artifact.find("violations");
  // Only an absent key means no violations; an explicit null fails the array check below and
  // throws.
  if (stored == artifact.end()) return {};
  if (!stored->is_array())
    throw ViolationExtractionError("Run artifact 'violations' is not an array");
  std::vector<Violation> violations;
  violations.reserve(stored->size());
  for (std::size_t i = 0; i < stored->size(); ++i) {
    const Json& element = (*stored)[i];
    // One bad element rejects the whole artifact, with its zero-based index in the message, so no
    // partial list is returned.
    if (!element.is_object())
      throw ViolationExtractionError("Run artifact violation " +
                                     std::to_string(i) +
                                     " is not a JSON object");
    violations.push_back(models::violation_from_json(element));
  }
  return violations;
}

}  // namespace tarven::delta
