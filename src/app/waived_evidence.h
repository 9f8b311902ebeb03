#pragma once

// Whether the evidence a waiver was approved on still holds. A waiver of one
// entity keeps the digest of that entity's rows when it is made; each check
// compares the digests of the waivers it applies with the inputs it read and
// records the ones that differ in the decision trace, so every view of the
// run (reports, SARIF, the UI, the review packet) can flag them. The waiver
// still applies as recorded until someone re-confirms or revokes it.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/evidence_digest.h"
#include "util/json.h"
#include "verdict/trace.h"
#include "waiver/models.h"

namespace tarven::app {

// The decision-trace step that records the comparison.
inline constexpr const char* EVIDENCE_STEP = "waiver_evidence_check";

struct ChangedEvidence {
  std::string waiver_id;
  std::string check_id;
  std::string entity_id;
  std::string approved_digest;
  std::string current_digest;
  // The five fields under their names.
  Json to_dict() const;
  bool operator==(const ChangedEvidence&) const = default;
};

// Whether the waiver's evidence can be recorded: a waiver of one entity.
// A waiver of every entity of a check, or of a project or a baseline, has
// no single finding whose rows could be digested.
bool has_entity_evidence(const waiver::Waiver& w);

// The current digest of each non-revoked waiver that carries one, by id.
std::map<std::string, std::string> current_evidence(
    const std::vector<waiver::Waiver>& waivers,
    const models::EvidenceIndex& index);

// The applied waivers whose recorded digest differs from the current one.
// When any applied waiver carries a digest, adds the trace step that says
// how many were compared and which changed.
std::vector<ChangedEvidence> record_waived_evidence(
    const std::vector<waiver::Waiver>& applied,
    const std::map<std::string, std::string>& current,
    verdict::DecisionTrace& trace);

// What a stored trace's evidence step recorded; none without one.
std::vector<ChangedEvidence> changed_evidence_in_trace(const Json& steps);
std::set<std::string> changed_waiver_ids(
    const std::vector<ChangedEvidence>& changed);

// The digest of the entity's evidence in the project's inputs as they are
// on disk now; nothing (with a warning logged) when they cannot be read.
std::optional<std::string> evidence_digest_now(
    const std::filesystem::path& project_root, const std::string& entity_id);

}  // namespace tarven::app
