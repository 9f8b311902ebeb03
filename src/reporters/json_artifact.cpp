#include "reporters/json_artifact.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "scoring/engine.h"
#include "util/hash.h"

namespace tarven::reporters {
namespace fs = std::filesystem;

namespace {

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
  const auto it = known.find(name);
  return it != known.end() ? it->second : compute_file_hash(path);
}

Json build_inputs(const config::Config& config, const models::TextMap& known) {
  const fs::path root = project_root_of(config);
  Json inputs = Json::object();
  const std::pair<const char*, const std::string*> entries[] = {
      {"netlist", &config.inputs.netlist},
      {"bom", &config.inputs.bom},
      {"fmea", &config.inputs.fmea}};
  for (const auto& [name, configured] : entries) {
    if (configured->empty()) continue;
    inputs[name] = Json{{"path", *configured},
                        {"sha256", digest_of(known, name, resolve_input(root, *configured))}};
  }
  if (config.config_path) {
    inputs["config"] = Json{{"path", config.config_path->string()},
                            {"sha256", digest_of(known, "config", *config.config_path)}};
  }
  return inputs;
}

// Built member by member into room reserved for exactly ten: a run can hold
// hundreds of thousands of these, and growing the member list by doubling
// would leave a sixth of each one unused.
Json violation_json(const models::Violation& v) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(10);
  members.emplace_back("check_id", v.check_id);
  members.emplace_back("severity", models::to_string(v.severity));
  members.emplace_back("entity_id", v.entity_id);
  members.emplace_back("message", v.message);
  members.emplace_back("recommended_action", v.recommended_action);
  members.emplace_back("evidence", v.evidence);
  members.emplace_back("entity_type", v.entity_type);
  members.emplace_back("issue_code", v.issue_code);
  members.emplace_back("location_hint", v.location_hint);
  members.emplace_back("finding_key", v.finding_key);
  return out;
}

Json sub_score_json(const models::SubScore& s) {
  return Json{{"category", s.category},
              {"score", s.score},
              {"max_deduction", s.max_deduction},
              {"actual_deduction", s.actual_deduction},
              {"violation_count", s.violation_count}};
}

Json breakdown_json(const models::ScoreBreakdown& b) {
  return Json{{"check_id", b.check_id},
              {"count", b.count},
              {"weight", b.weight},
              {"deducted", b.deducted}};
}

template <typename T, typename Fn>
Json array_of(const std::vector<T>& items, Fn to_json) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items.size());
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// A summary value the scoring result may lack: 0 (or "") when absent.
Json summary_value(const Json& summary, const char* key, Json fallback) {
  if (!summary.is_object()) return fallback;
  auto it = summary.find(key);
  return it == summary.end() || it->is_null() ? fallback : *it;
}

Json fallback_verdict(const models::GateResult& result) {
  return Json{{"verdict", models::to_string(result.verdict)},
              {"requires_human_signoff", false},
              {"score", result.score},
              {"blocking_reasons", Json::array()},
              {"delta", nullptr},
              {"delta_status", "NO_PREVIOUS_RUN"}};
}

// Kept out of the fixed keys: only a run that left a net unpaired has it, so
// every other artifact keeps its exact form.
Json unpaired_nets_json(const std::vector<models::UnpairedNet>& nets,
                        long long max_net_components) {
  Json list = Json::array();
  for (const models::UnpairedNet& net : nets)
    list.push_back(Json{{"net_name", net.net_name}, {"part_count", net.part_count}});
  return Json{{"max_net_components", max_net_components}, {"nets", std::move(list)}};
}

}  // namespace

std::string compute_file_hash(const fs::path& filepath) {
  std::error_code ec;
  if (fs::is_directory(filepath, ec)) {
    throw fs::filesystem_error("cannot hash a folder", filepath,
                               std::make_error_code(std::errc::is_a_directory));
  }
  return util::sha256_file_hex(filepath);
}

std::string generate_run_id(util::TimePoint at) {
  const util::UtcParts p = util::utc_parts(at);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", p.year,
                p.month, p.day, p.hour, p.minute, p.second);
  return "run-" + std::string(stamp) + "-" + util::uuid4().substr(0, 6);
}

Json build_artifact(const models::GateResult& gate_result,
                    const config::Config& config,
                    const ArtifactOptions& options) {
  const util::TimePoint now = options.clock();
  const Json& summary = gate_result.summary;
  const bool composed =
      options.verdict_result && !options.verdict_result->is_null() &&
      !options.verdict_result->empty();

  Json artifact = Json::object();
  artifact["schema_version"] = SCHEMA_VERSION;
  artifact["run_id"] = generate_run_id(now);
  artifact["timestamp"] = util::iso_utc(now);
  artifact["tool_version"] = TOOL_VERSION;
  artifact["project"] = Json{{"name", config.project.name},
                             {"project_id", optional_text(config.project.project_id)},
                             {"baseline_id", optional_text(config.project.baseline_id)},
                             {"change_id", optional_text(config.project.change_id)}};
  artifact["inputs"] = build_inputs(config, options.input_hashes);
  artifact["scoring"] =
      Json{{"score", gate_result.score},
           {"score_model_version", scoring::SCORE_MODEL_VERSION},
           {"rule_set_version", scoring::RULE_SET_VERSION},
           {"weights_hash", summary_value(summary, "weights_hash", "")}};
  artifact["result"] = Json{{"score", gate_result.score},
                            {"verdict", models::to_string(gate_result.verdict)},
                            {"pass_threshold", gate_result.pass_threshold},
                            {"warn_threshold", gate_result.warn_threshold}};
  artifact["sub_scores"] = array_of(gate_result.sub_scores, sub_score_json);
  artifact["coverage_disclaimer"] = scoring::COVERAGE_DISCLAIMER;
  artifact["score_breakdown"] = array_of(gate_result.score_breakdown, breakdown_json);
  artifact["violations"] = array_of(gate_result.violations, violation_json);
  artifact["gate_verdict"] =
      composed ? *options.verdict_result : fallback_verdict(gate_result);
  artifact["score"] = gate_result.score;
  artifact["summary"] = Json{{"total_components", options.component_count},
                             {"covered_components", options.covered_count},
                             {"total_fmea_rows", options.fmea_row_count},
                             {"errors", summary_value(summary, "errors", 0)},
                             {"warnings", summary_value(summary, "warnings", 0)}};
  artifact["delta"] = nullptr;
  artifact["applied_waivers"] = Json::array();
  artifact["canonical_verdict_source"] = composed ? "gate_verdict" : "result";
  artifact["meta"] = Json{{"requirement_links", nullptr},
                          {"approval_status", nullptr},
                          {"reviewer", nullptr},
                          {"parent_run_id", nullptr},
                          {"comparison_policy", "latest_sequential"}};
  if (!options.unpaired_nets.empty())
    artifact["unpaired_nets"] = unpaired_nets_json(
        options.unpaired_nets, config.checks.connectivity.max_net_components);
  return artifact;
}

fs::path write_artifact(const Json& artifact, const fs::path& output_path) {
  // Rendered first and strictly: text that is not UTF-8 fails as a type
  // error before the file is touched.
  const std::string text = artifact.dump(2, ' ', false, Json::error_handler_t::strict);
  if (output_path.has_parent_path()) fs::create_directories(output_path.parent_path());
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw fs::filesystem_error("cannot open artifact file", output_path,
                               std::error_code(errno, std::generic_category()));
  }
  out << text;
  out.close();
  if (!out) {
    throw fs::filesystem_error("cannot write artifact file", output_path,
                               std::make_error_code(std::errc::io_error));
  }
  return output_path;
}

std::string format_json(const models::GateResult& gate_result,
                        const config::Config& config,
                        const ArtifactOptions& options) {
  return build_artifact(gate_result, config, options)
      .dump(2, ' ', false, Json::error_handler_t::strict);
}

}  // namespace tarven::reporters
