/*
 * Assembles the records of one filed run into a single packet and renders it as HTML.
 * gather_review_packet settles the run id, loads the artifact, fills the header fields from it and
 * then hands the packet to the add_ helpers, which fill the remaining sections. Their order
 * matters: add_findings reads the baseline id and timestamp set when the packet is built, and
 * add_comments reads the findings already listed. The applied waivers and the ids of those with
 * changed evidence are worked out once and shared by the findings and waiver sections, so both
 * mark the same waivers.
 */
#include "app/review_packet.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "util/errors.h"
#include "app/approvals.h"
#include "app/audit_verification.h"
#include "app/run_record.h"
#include "app/waived_evidence.h"
#include "comment/store.h"
#include "delta/finding_delta.h"
#include "reporters/json_artifact.h"
#include "signoff/store.h"
#include "state/store.h"
#include "waiver/store.h"

namespace tarven::app {
namespace fs = std::filesystem;
using reporters::ReviewPacket;

namespace {

// A non-object, a missing key and null all give "". A value that is not a string comes back as its
// JSON text, so the number 5 reads as "5".
std::string text(const Json& map, const char* key) {
  if (!map.is_object()) return "";
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A missing or non-numeric value counts as 0, and a fraction is cut toward zero: 79.6 reads as 79.
long long number(const Json& map, const char* key) {
  if (!map.is_object()) return 0;
  const auto it = map.find(key);
  return it != map.end() && it->is_number() ? it->get<long long>() : 0;
}

// The output of the trace's first step of that name; null without one.
Json step_output(const Json& steps, const char* name) {
  // The search ends at the first step with the name, even when that step has no output_state; a
  // later step of the same name is not tried.
  for (const Json& step : steps)
    if (step.is_object() && text(step, "step") == name)
      return step.value("output_state", Json());
  return Json();
}

// Items that are not strings are dropped and repeats collapse; anything but an array gives an
// empty set.
std::set<std::string> text_set(const Json& list) {
  std::set<std::string> out;
  if (list.is_array())
    for (const Json& item : list)
      if (item.is_string()) out.insert(item.get<std::string>());
  return out;
}

// POSIX shell quoting, so the command can be pasted whatever the folder.
std::string shell_quoted(const std::string& path) {
  std::string out = "'";
  // Within single quotes only the quote itself is special, so each one closes the quoting, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (const char c : path)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// An empty run_id counts as none given and selects the latest run. A given id is returned
// unchecked; the caller finds out whether it is filed.
std::string resolve_run_id(state::StateStore& store, const fs::path& root,
                           const std::optional<std::string>& run_id) {
  if (run_id && !run_id->empty()) return *run_id;
  std::error_code ec;
  std::optional<state::RunRecord> latest;
  // The error_code overload makes a folder that cannot be examined count as absent, so it ends in
  // the "No run has been filed" error instead of a filesystem exception.
  if (fs::exists(root / state::TARVEN_DIR, ec))
    latest = store.get_latest_run_record();
  if (!latest) throw NotFoundError("No run has been filed in " + root.string());
  return latest->run_id;
}

// The run filed just before this one, for the delta states.
std::optional<state::RunRecord> previous_run(state::StateStore& store,
                                             const std::string& run_id,
                                             const std::string& timestamp) {
  // Takes the first match in the order list_runs returns, so the nearest earlier run is found only
  // while that order is newest first. The limit is the largest possible so that an old run still
  // finds its predecessor, and the strict comparison passes over runs with an equal timestamp.
  for (state::RunRecord& run :
       store.list_runs({}, std::numeric_limits<long long>::max()))
    if (run.run_id != run_id && run.timestamp < timestamp)
      return std::move(run);
  return std::nullopt;
}

void add_inputs(ReviewPacket& packet, const Json& artifact) {
  const Json inputs = artifact.value("inputs", Json::object());
  if (!inputs.is_object()) return;
  for (const auto& [name, input] : inputs.items())
    packet.inputs.push_back({.name = name,
                             .path = text(input, "path"),
                             .sha256 = text(input, "sha256")});
}

void add_findings(ReviewPacket& packet, state::StateStore& store,
                  const Json& artifact, const Json& steps,
                  const std::vector<waiver::Waiver>& applied,
                  const std::set<std::string>& changed_evidence) {
  // Findings come from the run's artifact, while which of them block comes from its decision
  // trace; the two are joined by finding_key.
  const std::vector<models::Violation> current =
      delta::extract_violations_from_artifact(artifact);
  std::map<std::string, std::string> states;
  if (const auto previous =
          previous_run(store, packet.run_id, packet.run_timestamp)) {
    // previous_run_id is set only once the earlier artifact has been loaded, so the packet names a
    // previous run only when the delta states were really computed against it.
    if (const auto before = store.get_run(previous->run_id)) {
      packet.previous_run_id = previous->run_id;
      const delta::DeltaResult delta = delta::compute_delta(
          delta::extract_violations_from_artifact(*before), current);
      for (const auto& f : delta.new_findings) states[f.finding_key] = "new";
      for (const auto& f : delta.persistent_findings)
        states[f.finding_key] = "persistent";
    }
  }
  const std::set<std::string> blocking =
      text_set(step_output(steps, "blocking_violations_check")
                   .value("blocking_violation_ids", Json::array()));
  for (const models::Violation& v : current) {
    // Looking up a key that has no state yields "", which is what every finding gets when there is
    // no earlier run to compare with.
    reporters::PacketFinding f{.check_id = v.check_id,
                               .severity = models::to_string(v.severity),
                               .entity_id = v.entity_id,
                               .message = v.message,
                               .finding_key = v.finding_key,
                               .delta_state = states[v.finding_key],
                               .blocking = blocking.contains(v.finding_key)};
    // As the gate credits them: the first applied waiver that covers a
    // blocking finding.
    if (f.blocking)
      for (const waiver::Waiver& w : applied)
        if (w.matches_violation(v.check_id, v.entity_id, packet.baseline_id)) {
          f.waiver_id = w.waiver_id;
          f.evidence_changed = changed_evidence.contains(w.waiver_id);
          break;
        }
    packet.findings.push_back(std::move(f));
  }
}

// Lists every applied waiver, including one that covers no blocking finding. Optional fields that
// are unset become "".
void add_waivers(ReviewPacket& packet,
                 const std::vector<waiver::Waiver>& applied,
                 const std::set<std::string>& changed_evidence) {
  for (const waiver::Waiver& w : applied)
    packet.waivers.push_back(
        {.waiver_id = w.waiver_id,
         .check_id = w.check_id,
         .entity = w.entity_id.value_or(""),
         .approved_by = w.approved_by,
         .rationale = w.rationale,
         .scope = waiver::to_string(w.scope),
         .baseline_id = w.baseline_id.value_or(""),
         .created_at = w.created_at,
         .expires_at = w.expires_at.value_or(""),
         .status = waiver::to_string(w.status),
         .evidence_changed = changed_evidence.contains(w.waiver_id)});
}

void add_signoffs(ReviewPacket& packet, const fs::path& tarven_dir,
                  const Json& artifact) {
  // The run's own input digests, against which each sign-off's recorded digests are compared as a
  // whole map. One differing, added or absent input gives "no"; a sign-off that recorded no
  // digests gives "", since nothing can be said about it.
  const std::map<std::string, std::string> inputs =
      pinned_input_hashes(artifact);
  for (const signoff::SignoffRecord& s :
       signoff::SignoffStore(tarven_dir / "signoffs").get_by_run_id(packet.run_id))
    packet.signoffs.push_back({.signoff_id = s.signoff_id,
                               .decision = signoff::to_string(s.decision),
                               .state = signoff::to_string(s.state),
                               .reviewer = s.reviewer,
                               .rationale = s.rationale,
                               .timestamp = s.timestamp,
                               .waiver_refs = s.waiver_refs,
                               .inputs_match = s.input_hashes.empty() ? ""
                                               : s.input_hashes == inputs
                                                   ? "yes"
                                                   : "no"});
}

void add_comments(ReviewPacket& packet, const fs::path& tarven_dir) {
  // Built from packet.findings, so add_findings must have run before; otherwise comments made on a
  // finding under another run would be left out.
  std::set<std::string> keys;
  for (const auto& f : packet.findings) keys.insert(f.finding_key);
  for (const comment::Comment& c :
       comment::CommentStore(tarven_dir / "comments").list_active()) {
    // A comment is kept when it was made on this run, targets this run, or targets a finding key
    // present here. A comment written under run A on a finding that persists in run B therefore
    // shows in B's packet too.
    if (c.run_id != packet.run_id && c.target_id != packet.run_id &&
        !keys.contains(c.target_id))
      continue;
    packet.comments.push_back(
        {.comment_id = c.comment_id,
         .target = comment::to_string(c.target_type) +
                   (c.target_id.empty() ? "" : " " + c.target_id),
         .author = c.author,
         .created_at = c.created_at,
         .body = c.body});
  }
}

// The verification covers the project's whole audit log as it is now, not just this run's events.
// A log without a head gives sequence 0 and an empty hash.
void add_audit(ReviewPacket& packet, const fs::path& root) {
  const AuditVerification verification = verify_audit_log(root);
  packet.audit = {.event_count = verification.total_events,
                  .head_seq = verification.head ? verification.head->seq : 0,
                  .head_hash = verification.head ? verification.head->hash : "",
                  .chain_valid = verification.valid,
                  .errors = verification.errors,
                  .verify_command =
                      "tarven audit verify " + shell_quoted(root.string())};
}

}  // namespace

ReviewPacket gather_review_packet(const fs::path& project_root,
                                  const std::optional<std::string>& run_id) {
  state::StateStore store(project_root);
  const std::string id = resolve_run_id(store, project_root, run_id);
  std::optional<Json> artifact;
  // An id that is_safe_run_id refuses never reaches the store. The artifact then stays empty, and
  // the caller gets the same "Run not found" as for a run that is not filed.
  if (state::is_safe_run_id(id)) artifact = store.get_run(id);
  if (!artifact || !artifact->is_object() || artifact->empty())
    throw NotFoundError("Run not found: " + id);

  const fs::path tarven_dir = store.tarven_dir();
  const Json project = artifact->value("project", Json::object());
  const Json result = artifact->value("result", Json::object());
  ReviewPacket packet{.tool_version = reporters::TOOL_VERSION,
                      .project_name = text(project, "name"),
                      .project_id = text(project, "project_id"),
                      .baseline_id = text(project, "baseline_id"),
                      .run_id = id,
                      .run_timestamp = text(*artifact, "timestamp"),
                      .score_verdict = text(result, "verdict"),
                      .score = number(*artifact, "score"),
                      .pass_threshold = number(result, "pass_threshold"),
                      .warn_threshold = number(result, "warn_threshold"),
                      .sub_scores =
                          artifact->value("sub_scores", Json::array())};
  // A run without a readable trace goes on with an empty list of steps, which leaves the decided
  // verdict empty.
  const Json steps = read_decision_trace(tarven_dir, id).value_or(Json::array());
  packet.trace = steps;
  // The decided verdict follows later policy steps, whereas the reason comes from the first
  // verdict_determination step. If that step says "FAIL" and a later one sets new_verdict "WARN",
  // the packet shows "WARN" beside the reason given for "FAIL".
  packet.decided_verdict = composed_verdict_of(steps).value_or("");
  packet.verdict_reason =
      text(step_output(steps, "verdict_determination"), "reason");

  std::vector<waiver::Waiver> applied;
  const waiver::WaiverStore waivers(tarven_dir / "waivers");
  // A waiver id the store no longer finds is dropped here, so it appears neither in the waiver
  // list nor on a finding. The order is kept because the first matching waiver gets the credit for
  // a finding.
  for (const std::string& waiver_id : waivers_in_force(tarven_dir, id))
    if (auto found = waivers.get(waiver_id))
      applied.push_back(std::move(*found));
  const std::set<std::string> changed_evidence =
      changed_waiver_ids(changed_evidence_in_trace(steps));

  // add_findings has to come before add_comments; the other sections do not read each other.
  add_inputs(packet, *artifact);
  add_findings(packet, store, *artifact, steps, applied, changed_evidence);
  add_waivers(packet, applied, changed_evidence);
  add_signoffs(packet, tarven_dir, *artifact);
  if (const auto changed = signed_inputs_changed(project_root, id))
    packet.signed_inputs_notice = changed->sentence();
  add_comments(packet, tarven_dir);
  add_audit(packet, project_root);
  return packet;
}

std::string review_packet_html(const fs::path& project_root,
                               const std::optional<std::string>& run_id) {
  return reporters::render_review_packet(
      gather_review_packet(project_root, run_id));
}

}  // namespace tarven::app
