/*
 * Decides whether a named person may approve, and whether a run's inputs still match those an
 * earlier run was signed off on. The first part checks a name against the governance keys and
 * throws a refusal. The second part turns a run into baseline, timestamp and input digests,
 * whether it comes as an id, as JSON or as a filed artifact. It then gathers the sign-offs of
 * earlier runs of that baseline and compares digests with the latest approving one. All three ways
 * in end in the same comparison, so they must agree on which inputs count as pinned.
 */
#include "app/approvals.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include "app/run_record.h"
#include "config/loader.h"
#include "signoff/store.h"
#include "state/store.h"
#include "util/errors.h"
#include "util/json_compact.h"

namespace tarven::app {
namespace fs = std::filesystem;

config::GovernanceConfig project_governance(const fs::path& project_root) {
  const fs::path file = project_root / ".tarven.yml";
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  try {
    return config::load_config(file).governance;
  } catch (const std::exception& e) {
    throw InvalidValueError(std::string("Cannot read the approver roster: ") +
                            e.what());
  }
}

void require_on_roster(const config::GovernanceConfig& governance,
                       const std::string& name) {
  if (!config::may_approve(governance, name))
    throw ApprovalRefused(name +
                          " is not on the approver roster of this project "
                          "(governance.approvers in .tarven.yml)");
}

// An empty list passes. Both tests must hold for one and the same waiver: a reviewer who approved
// W1 for a check outside the rule, while somebody else approved W2 for a check under it, is let
// through. The first waiver that breaks the rule is the one named in the message.
void require_second_person(const config::GovernanceConfig& governance,
                           const std::vector<waiver::Waiver>& in_force,
                           const std::string& reviewer,
                           const std::string& run_id) {
  for (const waiver::Waiver& w : in_force) {
    if (!config::needs_two_people(governance, w.check_id)) continue;
    if (!config::same_person(w.approved_by, reviewer)) continue;
    throw ApprovalRefused("Two-person rule for " + w.check_id + ": " +
                          w.approved_by + " approved waiver " + w.waiver_id +
                          " applied to " + run_id +
                          ", so its sign-off must come from someone else");
  }
}

std::map<std::string, std::string> pinned_input_hashes(const Json& artifact) {
  std::map<std::string, std::string> hashes;
  const auto inputs = artifact.find("inputs");
  if (inputs == artifact.end() || !inputs->is_object()) return hashes;
  for (const auto& [name, input] : inputs->items()) {
    if (!input.is_object()) continue;
    const auto digest = input.find("sha256");
    // An input with an empty or non-text digest is left out rather than stored as empty, so the
    // comparison sees it as absent: signed with a digest and now without one counts as changed.
    if (digest != input.end() && digest->is_string() &&
        !digest->get_ref<const std::string&>().empty())
      hashes[name] = digest->get<std::string>();
  }
  return hashes;
}

std::vector<std::string> waivers_in_force(const fs::path& tarven_dir,
                                          const std::string& run_id) {
  // The set both sorts the ids and drops repeats when several steps list the same waiver.
  std::set<std::string> ids;
  const std::optional<Json> steps = read_decision_trace(tarven_dir, run_id);
  if (!steps) return {};
  for (const Json& step : *steps) {
    // The object test has to come first, since value() throws on anything else. The Json() default
    // keeps a missing or non-text "step" from throwing; it merely compares unequal. Malformed
    // steps are passed over one by one, so the rest of the trace still counts.
    if (!step.is_object() || step.value("step", Json()) != "waiver_application")
      continue;
    const auto output = step.find("output_state");
    if (output == step.end() || !output->is_object()) continue;
    const auto matched = output->find("matched_waiver_ids");
    if (matched == output->end() || !matched->is_array()) continue;
    for (const Json& id : *matched)
      if (id.is_string()) ids.insert(id.get<std::string>());
  }
  return {ids.begin(), ids.end()};
}

Json SignedInputsChanged::to_dict() const {
  Json out = Json::object();
  out["message"] = SIGNED_INPUTS_CHANGED;
  out["signoff_id"] = signoff_id;
  out["signed_run_id"] = run_id;
  out["changed_inputs"] = changed_inputs;
  return out;
}

std::string SignedInputsChanged::sentence() const {
  std::string names;
  for (const std::string& name : changed_inputs)
    names += (names.empty() ? "" : ", ") + name;
  return std::string(SIGNED_INPUTS_CHANGED) + ": " + signoff_id +
         " signed off run " + run_id + "; changed since: " + names +
         ". This run's sign-off starts afresh.";
}

std::optional<SignedInputsChanged> compare_signed_inputs(
    const std::string& run_id, const std::map<std::string, std::string>& inputs,
    const std::vector<signoff::SignoffRecord>& signoffs) {
  const signoff::SignoffRecord* latest = nullptr;
  for (const signoff::SignoffRecord& record : signoffs) {
    // Records from before pinning say nothing about their inputs.
    if (record.run_id == run_id || record.input_hashes.empty() ||
        record.decision != signoff::SignoffDecision::APPROVED)
      continue;
    // Strictly later, so among equal timestamps the first record in the list stays. The pointer
    // refers into signoffs, which outlives it here.
    if (!latest || record.timestamp > latest->timestamp) latest = &record;
  }
  if (!latest) return std::nullopt;
  // The union of both sides, so that an input added or removed since the sign-off is noticed too;
  // the set also gives the sorted order of changed_inputs. Signed {a:1, b:2} against {b:3, c:4}
  // yields a, b and c: a is gone, b differs and c is new.
  std::set<std::string> names;
  for (const auto& [name, digest] : latest->input_hashes) names.insert(name);
  for (const auto& [name, digest] : inputs) names.insert(name);
  std::vector<std::string> changed;
  for (const std::string& name : names) {
    const auto signed_it = latest->input_hashes.find(name);
    const auto now_it = inputs.find(name);
    // Both lookups must succeed before either iterator is dereferenced.
    const bool same = signed_it != latest->input_hashes.end() &&
                      now_it != inputs.end() &&
                      signed_it->second == now_it->second;
    if (!same) changed.push_back(name);
  }
  if (changed.empty()) return std::nullopt;
  return SignedInputsChanged{.signoff_id = latest->signoff_id,
                             .run_id = latest->run_id,
                             .changed_inputs = std::move(changed)};
}

namespace {

// What a sign-off comparison needs of a filed run.
struct FiledInputs {
  std::string run_id;
  std::string baseline_id;
  std::string timestamp;
  std::map<std::string, std::string> input_hashes;
};

std::optional<SignedInputsChanged> compare_with_earlier_signoffs(
    const fs::path& project_root, const FiledInputs& run) {
  state::StateStore store(project_root);
  // Only runs filed before this one: a later sign-off is no approval that
  // this run could have inherited.
  std::set<std::string> earlier;
  // The largest possible limit, so that no older run of the baseline drops out of the list.
  // Timestamps are compared as they stand, and a run filed at the very same timestamp counts as
  // earlier. The run itself is excluded by its id.
  for (const state::RunRecord& record :
       store.list_runs(run.baseline_id, std::numeric_limits<long long>::max()))
    if (record.run_id != run.run_id && record.timestamp <= run.timestamp)
      earlier.insert(record.run_id);
  // Without an earlier run no sign-off could qualify, so the sign-off store is not listed at all.
  if (earlier.empty()) return std::nullopt;
  std::vector<signoff::SignoffRecord> signoffs;
  // Filtering by the earlier runs is also what limits the sign-offs to this baseline, because
  // compare_signed_inputs does not look at baselines itself.
  for (signoff::SignoffRecord& record :
       signoff::SignoffStore(store.tarven_dir() / "signoffs").list_all())
    if (earlier.contains(record.run_id)) signoffs.push_back(std::move(record));
  return compare_signed_inputs(run.run_id, run.input_hashes, signoffs);
}

// The few members the comparison reads, taken from the artifact's text:
// parsing a run of a hundred thousand findings whole took seconds.
std::optional<Json> signed_input_members(const state::StateStore& store,
                                         const std::string& run_id) {
  std::optional<std::string> text = store.get_run_text(run_id);
  if (!text) return std::nullopt;
  std::vector<util::CompactMember> members;
  // The quick way is taken only for text that compacts and starts as an object; otherwise the run
  // is fetched from the store again, not taken from this text.
  if (util::compact_json_in_place(*text, &members) && text->front() == '{')
    return util::parse_members(*text, members, SIGNED_INPUT_MEMBERS);
  return store.get_run(run_id);  // anything unusual, read as a whole
}

}  // namespace

std::optional<SignedInputsChanged> signed_inputs_changed(
    const fs::path& project_root, const std::string& run_id) {
  const std::optional<Json> artifact =
      signed_input_members(state::StateStore(project_root), run_id);
  if (!artifact) return std::nullopt;
  return signed_inputs_changed(project_root, run_id, *artifact);
}

std::optional<SignedInputsChanged> signed_inputs_changed(
    const fs::path& project_root, const std::string& run_id,
    const Json& artifact) {
  if (!artifact.is_object()) return std::nullopt;
  const Json project = artifact.value("project", Json::object());
  // "project" may be present without being an object, and value() would throw on it. A missing
  // project, a missing baseline and one that is not text all end as no result, because without a
  // baseline there are no runs to compare with.
  const Json baseline =
      project.is_object() ? project.value("baseline_id", Json()) : Json();
  if (!baseline.is_string()) return std::nullopt;
  // A missing timestamp becomes empty text, which sorts before any other, so no run with a
  // timestamp counts as earlier.
  return compare_with_earlier_signoffs(
      project_root, {.run_id = run_id,
                     .baseline_id = baseline.get<std::string>(),
                     .timestamp = artifact.value("timestamp", std::string()),
                     .input_hashes = pinned_input_hashes(artifact)});
}

std::optional<SignedInputsChanged> signed_inputs_changed(
    const fs::path& project_root, const models::RunArtifact& filed) {
  if (!filed.project.baseline_id) return std::nullopt;
  std::map<std::string, std::string> hashes;
  // Leaves out empty digests just as pinned_input_hashes does; if the two differed, a run could
  // compare as changed when just filed and as unchanged when read back.
  for (const models::ArtifactInput& input : filed.inputs)
    if (!input.sha256.empty()) hashes[input.name] = input.sha256;
  return compare_with_earlier_signoffs(
      project_root, {.run_id = filed.run_id,
                     .baseline_id = *filed.project.baseline_id,
                     .timestamp = filed.timestamp,
                     .input_hashes = std::move(hashes)});
}

}  // namespace tarven::app
