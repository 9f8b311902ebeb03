/*
 * Turns one scored gate result into a run artifact and, as a separate step, writes a finished
 * artifact to disk. build_artifact reads the clock once, gathers the input paths with their
 * digests, chooses between the composed verdict and a score-based block, and copies the scoring
 * figures across. Digests the caller already holds are used first; compute_file_hash is the way
 * for the inputs that have none.
 */
#include "reporters/json_artifact.h"

#include <system_error>

#include "scoring/score.h"
#include "util/atomic_file.h"
#include "util/hash.h"
#include "util/ids.h"

namespace tarven::reporters {
namespace fs = std::filesystem;

namespace {

// Without a configuration path the root is empty, and joining a relative path to an empty one
// leaves it unchanged, so inputs are then looked up from the working directory. With
// "boards/a/gate.cfg" the root is "boards/a" and the input "bom.csv" resolves to
// "boards/a/bom.csv".
fs::path project_root_of(const config::Config& config) {
  return config.config_path ? config.config_path->parent_path() : fs::path();
}

// Absolute paths stay; relative ones are taken from the project folder, as
// the gate check reads them, whatever the working directory.
fs::path resolve_input(const fs::path& root, const std::string& configured) {
  const fs::path path(configured);
  return path.is_absolute() ? path : root / path;
}

// The digest the caller took of the bytes it read, else the file's own.
std::string digest_of(const models::TextMap& known, const char* name,
                      const fs::path& path) {
  // A listed name wins even when its digest is "", which records a file known to be absent.
  // Testing for an empty value instead would hash the path again and could pick up a file that
  // appeared later.
  const auto it = known.find(name);
  return it != known.end() ? it->second : compute_file_hash(path);
}

std::vector<models::ArtifactInput> build_inputs(const config::Config& config,
                                                const models::TextMap& known) {
  const fs::path root = project_root_of(config);
  std::vector<models::ArtifactInput> inputs;
  // This order is the order of the artifact's inputs, with the configuration added last.
  const std::pair<const char*, const std::string*> entries[] = {
      {"netlist", &config.inputs.netlist},
      {"bom", &config.inputs.bom},
      {"fmea", &config.inputs.fmea}};
  for (const auto& [name, configured] : entries) {
    // An input that is not configured gets no entry, rather than one with an empty path.
    if (configured->empty()) continue;
    // The path is recorded as configured while the digest comes from the resolved one, so this
    // entry does not change with the place of the project folder.
    inputs.push_back(
        {.name = name,
         .path = *configured,
         .sha256 = digest_of(known, name, resolve_input(root, *configured))});
  }
  // The configuration's own path is hashed as it stands: joining it to the project root, which is
  // its parent folder, would repeat that folder.
  if (config.config_path) {
    inputs.push_back(
        {.name = "config",
         .path = config.config_path->string(),
         .sha256 = digest_of(known, "config", *config.config_path)});
  }
  return inputs;
}

// Verdict and score come straight from the gate result; the other keys get fixed values that state
// no sign-off, no blocking reasons and no earlier run to compare with.
Json fallback_verdict(const models::GateResult& result) {
  return Json{{"verdict", models::to_string(result.verdict)},
              {"requires_human_signoff", false},
              {"score", result.score},
              {"blocking_reasons", Json::array()},
              {"delta", nullptr},
              {"delta_status", "NO_PREVIOUS_RUN"}};
}

}  // namespace

std::string compute_file_hash(const fs::path& filepath) {
  // The error_code form answers false for a missing path instead of throwing, so such a path goes
  // on to the hash function and only a folder is turned away here.
  std::error_code ec;
  if (fs::is_directory(filepath, ec)) {
    throw fs::filesystem_error("cannot hash a folder", filepath,
                               std::make_error_code(std::errc::is_a_directory));
  }
  return util::sha256_file_hex(filepath);
}

models::RunArtifact build_artifact(const models::GateResult& gate_result,
                                   const config::Config& config,
                                   const ArtifactOptions& options) {
  // Read once so that the run id and the timestamp describe the same instant; two readings could
  // fall on different seconds.
  const util::TimePoint now = options.clock();
  const models::ScoreSummary& summary = gate_result.summary;
  // An absent optional, a JSON null and an empty object all count as no verdict. The same flag
  // later picks the block and names its source in canonical_verdict_source, so the two cannot
  // disagree.
  const bool composed = options.verdict_result &&
                        !options.verdict_result->is_null() &&
                        !options.verdict_result->empty();
  models::RunArtifact artifact{
      .schema_version = SCHEMA_VERSION,
      .run_id = util::generate_run_id(now),
      .timestamp = util::iso_utc(now),
      .tool_version = TOOL_VERSION,
      .project = {.name = config.project.name,
                  .project_id = config.project.project_id,
                  .baseline_id = config.project.baseline_id,
                  .change_id = config.project.change_id},
      .inputs = build_inputs(config, options.input_hashes),
      .scoring = {.score = gate_result.score,
                  .score_model_version = scoring::SCORE_MODEL_VERSION,
                  .rule_set_version = scoring::RULE_SET_VERSION,
                  .weights_hash = summary.weights_hash},
      .result = {.score = gate_result.score,
                 .verdict = models::to_string(gate_result.verdict),
                 .pass_threshold = gate_result.pass_threshold,
                 .warn_threshold = gate_result.warn_threshold},
      .sub_scores = gate_result.sub_scores,
      .coverage_disclaimer = scoring::COVERAGE_DISCLAIMER,
      .score_breakdown = gate_result.score_breakdown,
      .violations = gate_result.violations,
      .gate_verdict =
          composed ? *options.verdict_result : fallback_verdict(gate_result),
      .score = gate_result.score,
      .summary = {.total_components = options.component_count,
                  .covered_components = options.covered_count,
                  .total_fmea_rows = options.fmea_row_count,
                  .errors = summary.errors,
                  .warnings = summary.warnings},
      .canonical_verdict_source = composed ? "gate_verdict" : "result"};
  if (!options.unpaired_nets.empty())
    artifact.unpaired_nets = models::ArtifactUnpairedNets{
        .max_net_components = config.checks.connectivity.max_net_components,
        .nets = options.unpaired_nets};
  return artifact;
}

fs::path write_artifact(const models::RunArtifact& artifact,
                        const fs::path& output_path) {
  // The stored run's own rendering, so the copy a user asks for is the same
  // text as the file filed under .tarven/runs (invalid UTF-8 replaced).
  util::atomic_write_file(output_path, models::render_run_artifact(artifact),
                          util::USER_FILE, {.links = util::Links::FOLLOW});
  return output_path;
}

}  // namespace tarven::reporters
