#pragma once

// Read access to one project's run history for the HTTP routes: the filed
// runs, the baselines, one stored artifact, and the change of findings
// between two runs. Works only through the state store and the finding
// delta, and writes nothing.

#include <filesystem>
#include <optional>
#include <string>

#include "state/store.h"
#include "util/errors.h"
#include "util/json.h"

namespace tarven::app {

// compute_diff found no run to compare or could not load a run's artifact:
// "No runs found for project" or "Could not load run artifacts".
struct HistoryLookupError : NotFoundError {
  using NotFoundError::NotFoundError;
};

class HistoryService {
 public:
  // Touches nothing on disk until an operation needs the manifest.
  explicit HistoryService(std::filesystem::path project_root);

  // Made on first use and kept, so one service sees the manifest as it was
  // at its first read; routes make a new service per request.
  state::StateStore& state_store();

  // One summary per run, in the manifest's order: run_id, timestamp,
  // project_id, baseline_id, score, verdict, violations_count, then what the
  // gate decided: gate_verdict (the composed verdict of the run's decision
  // trace, null without one) and signoff (null or the latest sign-off's
  // signoff_id, decision, state, reviewer, timestamp), and input_hashes
  // (input name to the SHA-256 the run read, as the manifest has it). Empty for a
  // project without a state folder. Throws StateStoreError for a manifest
  // that cannot be read.
  Json get_run_history();

  // The same list as compact JSON text, written straight from the records:
  // what the history route answers. At ten thousand runs the document alone
  // took longer to build and render than everything else.
  std::string run_history_text();

  // One summary per baseline, in the manifest's order: baseline_id,
  // project_id, status, created_at, source_run_id, run_count.
  Json get_baselines();

  // The finding delta from the base run to the current run in its map form.
  // The current run is run_id, else the latest run; the base run is
  // baseline (a run id; "latest" counts as none), else the run filed before
  // the current one. Without such a previous run the answer is the empty
  // comparison. Throws HistoryLookupError.
  Json compute_diff(const std::optional<std::string>& run_id,
                    const std::optional<std::string>& baseline);

  // What the gate decided for the run: gate_verdict and signoff as in the
  // history, and decision_trace, the full steps of its trace file or null;
  // then, only when there is something to say, waived_evidence_changed (the
  // applied waivers whose evidence changed) and signed_inputs_changed (the
  // earlier sign-off of the baseline given on other inputs).
  Json get_run_record(const std::string& run_id);

  // The stored artifact; nothing when the store has none or it is empty.
  std::optional<Json> get_run(const std::string& run_id);

  // What GET /gate/run/{run_id} answers, as compact JSON text: the stored
  // artifact's own members as filed, then record (get_run_record) when it
  // is an object. Nothing where get_run gives nothing. Made from the file's
  // bytes where they allow it (a run of a hundred thousand findings took
  // seconds to parse and render again), so the answer is held once.
  std::optional<std::string> run_answer_text(const std::string& run_id);

 private:
  std::filesystem::path project_root_;
  std::optional<state::StateStore> state_store_;
};

}  // namespace tarven::app
