/*
 * Finds applied waivers whose entity evidence differs from what they were approved on. Digests are
 * compared as text: current_evidence computes today's values by waiver id, and
 * record_waived_evidence sets them against the digest each waiver carries and writes the outcome
 * as a trace step. changed_evidence_in_trace later rebuilds the same list from that step, without
 * the project inputs.
 */
#include "app/waived_evidence.h"

#include "app/gate_check.h"
#include "util/log.h"

namespace tarven::app {
namespace fs = std::filesystem;

// changed_evidence_in_trace reads these keys back by name, so a renamed key must change in both
// places or the field comes back empty.
Json ChangedEvidence::to_dict() const {
  Json out = Json::object();
  out["waiver_id"] = waiver_id;
  out["check_id"] = check_id;
  out["entity_id"] = entity_id;
  out["approved_digest"] = approved_digest;
  out["current_digest"] = current_digest;
  return out;
}

// Must hold before entity_id is dereferenced; current_evidence relies on it for that.
bool has_entity_evidence(const waiver::Waiver& w) {
  return w.scope == waiver::WaiverScope::ENTITY && w.entity_id &&
         !w.entity_id->empty();
}

std::map<std::string, std::string> current_evidence(
    const std::vector<waiver::Waiver>& waivers,
    const models::EvidenceIndex& index) {
  std::map<std::string, std::string> out;
  // Waivers that are revoked, carry no digest or name no entity get no entry, and
  // record_waived_evidence takes a missing entry as nothing to compare.
  for (const waiver::Waiver& w : waivers)
    if (w.status != waiver::WaiverStatus::REVOKED && w.evidence_digest &&
        has_entity_evidence(w))
      out[w.waiver_id] = index.digest(*w.entity_id);
  return out;
}

std::vector<ChangedEvidence> record_waived_evidence(
    const std::vector<waiver::Waiver>& applied,
    const std::map<std::string, std::string>& current,
    verdict::DecisionTrace& trace) {
  std::vector<ChangedEvidence> changed;
  long long compared = 0;
  for (const waiver::Waiver& w : applied) {
    const auto now = current.find(w.waiver_id);
    if (!w.evidence_digest || now == current.end()) continue;
    // Counts matches as well as differences. With three applied waivers, one lacking a digest, one
    // unchanged and one changed, compared is 2 and changed holds one entry.
    ++compared;
    if (now->second != *w.evidence_digest)
      changed.push_back({.waiver_id = w.waiver_id,
                         .check_id = w.check_id,
                         .entity_id = w.entity_id.value_or(""),
                         .approved_digest = *w.evidence_digest,
                         .current_digest = now->second});
  }
  // Runs whose waivers carry no digest keep the trace they always had.
  if (compared == 0) return changed;
  Json ids = Json::array();
  Json entries = Json::array();
  for (const ChangedEvidence& c : changed) {
    ids.push_back(c.waiver_id);
    entries.push_back(c.to_dict());
  }
  // Once something was compared the step is written even if nothing changed, with empty lists and
  // false as its last argument.
  trace.add_step(EVIDENCE_STEP,
                 "Compare the evidence of applied waivers with what they were "
                 "approved on",
                 {{"waivers_compared", compared}},
                 {{"changed_waiver_ids", ids}, {"changed", entries}},
                 !changed.empty());
  return changed;
}

std::vector<ChangedEvidence> changed_evidence_in_trace(const Json& steps) {
  std::vector<ChangedEvidence> out;
  if (!steps.is_array()) return out;
  // A missing or non-text field reads as an empty string, so one damaged field does not lose the
  // entry.
  const auto text = [](const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>()
                                              : std::string();
  };
  for (const Json& step : steps) {
    if (!step.is_object() || text(step, "step") != EVIDENCE_STEP) continue;
    // The defaults cover only absent keys; a key present with another type is caught by the type
    // checks that follow.
    const Json output = step.value("output_state", Json::object());
    const Json changed = output.is_object()
                             ? output.value("changed", Json::array())
                             : Json::array();
    if (!changed.is_array()) continue;
    for (const Json& c : changed)
      if (c.is_object())
        out.push_back({.waiver_id = text(c, "waiver_id"),
                       .check_id = text(c, "check_id"),
                       .entity_id = text(c, "entity_id"),
                       .approved_digest = text(c, "approved_digest"),
                       .current_digest = text(c, "current_digest")});
  }
  return out;
}

// A waiver reported by several trace steps appears once in the set.
std::set<std::string> changed_waiver_ids(
    const std::vector<ChangedEvidence>& changed) {
  std::set<std::string> ids;
  for (const ChangedEvidence& c : changed) ids.insert(c.waiver_id);
  return ids;
}

// Any standard exception while reading the inputs or computing the digest gives nothing. A waiver
// stored without a digest is then skipped by both current_evidence and record_waived_evidence.
std::optional<std::string> evidence_digest_now(const fs::path& project_root,
                                               const std::string& entity_id) {
  try {
    const ProjectInputs inputs = read_project_inputs(project_root);
    return models::EvidenceIndex(inputs.components, inputs.fmea_items,
                                 inputs.connections)
        .digest(entity_id);
  } catch (const std::exception& e) {
    // The waiver is still made; it only cannot tell later that its evidence
    // changed.
    util::get_logger("tarven.app.waived_evidence")
        .warning(std::string("Evidence not recorded: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace tarven::app
