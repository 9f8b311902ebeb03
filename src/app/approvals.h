#pragma once

// Who may approve, and what an approval was given on. The roster and the
// two-person rule come from the project's governance keys; a sign-off is
// pinned to the digests of its run's inputs and to the waivers that run was
// decided with, so it cannot pass for an approval of other inputs.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/governance.h"
#include "models/run_artifact.h"
#include "signoff/models.h"
#include "util/errors.h"
#include "util/json.h"
#include "waiver/models.h"

namespace tarven::app {

// An approval the governance keys do not allow; nothing has been written.
struct ApprovalRefused : RefusedError {
  using RefusedError::RefusedError;
};

// The message every view shows for a run whose inputs are not the ones an
// earlier run of its baseline was signed off on.
inline constexpr const char* SIGNED_INPUTS_CHANGED =
    "signed-off inputs changed since sign-off";

// The governance keys of the project's .tarven.yml; the defaults (anyone
// approves) for a folder without one. Throws std::invalid_argument "Cannot
// read the approver roster: {message}" when the file does not load, since
// approving past a roster that cannot be read would bypass it.
config::GovernanceConfig project_governance(
    const std::filesystem::path& project_root);

// Throws ApprovalRefused "{name} is not on the approver roster of this
// project (governance.approvers in .tarven.yml)".
void require_on_roster(const config::GovernanceConfig& governance,
                       const std::string& name);

// Throws ApprovalRefused when reviewer approved one of the waivers in force
// whose check is under the two-person rule.
void require_second_person(const config::GovernanceConfig& governance,
                           const std::vector<waiver::Waiver>& in_force,
                           const std::string& reviewer,
                           const std::string& run_id);

// The artifact's input digests by input name, the configuration included;
// inputs without a file are left out.
std::map<std::string, std::string> pinned_input_hashes(const Json& artifact);

// The ids of the waivers the run's decision trace applied, sorted; none
// without a readable trace.
std::vector<std::string> waivers_in_force(const std::filesystem::path& tarven_dir,
                                          const std::string& run_id);

// An earlier sign-off of the run's baseline whose inputs differ from the
// run's own.
struct SignedInputsChanged {
  std::string signoff_id;
  std::string run_id;                       // the run that was signed off
  std::vector<std::string> changed_inputs;  // input names, sorted
  // {"message", "signoff_id", "signed_run_id", "changed_inputs"}.
  Json to_dict() const;
  // The message with the sign-off, its run and the inputs that changed, as
  // one sentence for the reports.
  std::string sentence() const;
  bool operator==(const SignedInputsChanged&) const = default;
};

// Compares the run's inputs with those of the latest approving, pinned
// sign-off among signoffs (records of other runs of its baseline); nothing
// when there is none or its inputs are the run's.
std::optional<SignedInputsChanged> compare_signed_inputs(
    const std::string& run_id, const std::map<std::string, std::string>& inputs,
    const std::vector<signoff::SignoffRecord>& signoffs);

// compare_signed_inputs for a filed run, reading its artifact, the runs of
// its baseline and the project's sign-offs. Nothing for an unknown run.
std::optional<SignedInputsChanged> signed_inputs_changed(
    const std::filesystem::path& project_root, const std::string& run_id);

// The members of a run's artifact that the comparison looks at.
inline constexpr std::array<std::string_view, 3> SIGNED_INPUT_MEMBERS = {
    "project", "timestamp", "inputs"};

// The same with the run's artifact already read; only its
// SIGNED_INPUT_MEMBERS are looked at.
std::optional<SignedInputsChanged> signed_inputs_changed(
    const std::filesystem::path& project_root, const std::string& run_id,
    const Json& artifact);

// The same for the artifact the caller has just filed (run id, timestamp and
// baseline stamped), which is not read back: a run of tens of thousands of
// findings would be parsed whole only to learn its input digests.
std::optional<SignedInputsChanged> signed_inputs_changed(
    const std::filesystem::path& project_root, const models::RunArtifact& filed);

}  // namespace tarven::app
