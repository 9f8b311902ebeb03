#pragma once

// The gate check: one project folder checked end to end. Configuration,
// inputs, checks, score, run artifact, filing, the verdict stage (delta,
// waivers, composed verdict, sign-off state, decision trace) and the audit
// events around it, in a fixed order of stages. A fatal stage ends the check
// with one GateCheckError naming it; optional stages log a warning.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "adapters/fmea.h"
#include "app/approvals.h"
#include "app/waived_evidence.h"
#include "config/loader.h"
#include "delta/finding_delta.h"
#include "models/canonical.h"
#include "models/run_artifact.h"
#include "util/errors.h"
#include "util/ids.h"
#include "util/json.h"
#include "util/time.h"
#include "verdict/composer.h"

namespace tarven::app {

// The pipeline's one error; the message is the failing stage's prefix
// ("Config load failed: ", ...) followed by the underlying message, so it
// is answered as it stands.
struct GateCheckError : OperationFailedError {
  using OperationFailedError::OperationFailedError;
};

struct GateCheckOptions {
  config::Overrides config_overrides;
  bool compare_latest = false;
  bool strict_no_waiver = false;
  bool strict_version = false;
  std::string trace_detail = "standard";  // "" counts as "standard"
  std::string actor = "api";
  // The evaluation policy's new-errors rule; the HTTP route leaves it off.
  bool fail_on_new_errors = false;
  // Told the name of each stage as it starts (progress on a terminal).
  std::function<void(const std::string&)> on_stage;
  util::Clock clock = util::system_clock();
};

// The gate's decision as the check answers it: the composed verdict with its
// sign-off state, or the score-based verdict when composition did not run.
struct CheckVerdict {
  models::GateVerdict verdict = models::GateVerdict::PASS;
  bool requires_human_signoff = false;
  std::string signoff_status = "NOT_REQUIRED";
  std::string approval_state = "NOT_APPLICABLE";
  std::string rationale;
  bool operator==(const CheckVerdict&) const = default;
};

// Everything a check produced.
struct GateCheckOutcome {
  std::string run_id;
  // As filed: run id, timestamp, baseline and audit head stamped.
  models::RunArtifact artifact;
  CheckVerdict gate_verdict;
  // The decision trace's summary lines.
  std::vector<std::string> decision_trace;
  std::filesystem::path project_root;
  models::GateResult gate_result;  // the scoring result, counts added
  config::Config config;
  std::optional<delta::DeltaResult> delta;
  std::optional<verdict::GateVerdictResult> composed;
  // Resolved input paths as read ("bom", "fmea", "netlist" when present).
  std::vector<std::pair<std::string, std::filesystem::path>> inputs;
  bool netlist_read = false;  // a schematic was configured, found and read
  // Some reader found a pin in it; without one, connections were not checked.
  bool netlist_pins_found = false;
  // BOM rows whose quantity disagrees with their designators, in words for
  // the "Not checked" list.
  std::vector<std::string> bom_not_checked;
  // FMEA ratings the checks could not see (a missing column, cells without
  // a number), in words for the "Not checked" list.
  std::vector<std::string> fmea_not_checked;
  // False when the file is a netlist form no reader takes.
  bool netlist_format_read = true;
  // What the reader found in it and could not follow, for the reports.
  std::vector<std::string> netlist_not_read;
  // Waiver files the verdict stage could not read, so none of them applied.
  std::vector<util::SkippedRecord> unreadable_waivers;
  // Nets over checks.connectivity.max_net_components, whose connections
  // were not checked.
  std::vector<models::UnpairedNet> unpaired_nets;
  // Applied waivers whose evidence is no longer what it was approved on.
  std::vector<ChangedEvidence> waived_evidence_changed;
  // An earlier sign-off of the baseline that was given on other inputs.
  std::optional<SignedInputsChanged> signed_inputs_changed;
};

// The records a check reads from the project's inputs.
struct ProjectInputs {
  std::vector<models::Component> components;
  std::vector<models::FMEAItem> fmea_items;
  std::vector<models::Connection> connections;
};

// The project's inputs read as a check reads them, filing nothing and
// logging no audit event. Throws the configuration's or the readers' error.
ProjectInputs read_project_inputs(const std::filesystem::path& project_root);

// How the configuration asks for the FMEA workbook to be read: its
// worksheet, header row and column mappings.
adapters::FmeaReadOptions fmea_read_options(const config::InputsConfig& inputs);

// Runs the check. Throws GateCheckError.
GateCheckOutcome run_gate_check_full(const std::filesystem::path& project_root,
                                     const GateCheckOptions& options = {});

// {verdict, requires_human_signoff, signoff_status, approval_state,
// rationale}, the form the check answers.
Json to_json(const CheckVerdict& verdict);

// The outcome as a map with its keys in order: run_id, score, verdict,
// gate_verdict, delta, violations_count, decision_trace, artifact,
// project_root; then review_json's keys.
Json to_json(const GateCheckOutcome& outcome);

// What reviewers must look at again, each key only when there is something
// to say: waived_evidence_changed and signed_inputs_changed. Added after the
// keys of every answer of a check.
void add_review_json(const GateCheckOutcome& outcome, Json& answer);

// run_gate_check_full, answered as that map.
Json run_gate_check(const std::filesystem::path& project_root,
                    const GateCheckOptions& options = {});

}  // namespace tarven::app
