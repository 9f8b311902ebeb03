#include "reporters/sarif.h"

#include <cstdio>
#include <map>

#include "models/evidence_digest.h"
#include "rules/checks.h"
#include "util/json_io.h"

namespace tarven::reporters {
namespace {

namespace fs = std::filesystem;
using models::Violation;

constexpr const char* SARIF_SCHEMA =
    "https://json.schemastore.org/sarif-2.1.0.json";
constexpr const char* SRCROOT = "%SRCROOT%";
constexpr const char* FINGERPRINT = "tarvenFindingKey/v1";

std::string level_of(models::Severity severity) {
  return severity == models::Severity::ERROR ? "error" : "warning";
}

// The input a finding of this entity type was read from.
std::string input_key_of(const std::string& entity_type) {
  if (entity_type == "component") return "bom";
  if (entity_type == "fmea_row") return "fmea";
  if (entity_type == "connection") return "netlist";
  return "";
}

std::string input_description(const std::string& key) {
  if (key == "bom") return "Bill of materials (CSV)";
  if (key == "fmea") return "Design FMEA workbook";
  if (key == "netlist") return "KiCad schematic";
  return key;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '/';
}

std::string percent_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Where an input is written: relative to the source root when it lies below
// it, otherwise as an absolute file URI.
Json artifact_location(const fs::path& path, const fs::path& source_root) {
  const fs::path absolute = fs::absolute(path).lexically_normal();
  if (!source_root.empty()) {
    const fs::path root = fs::absolute(source_root).lexically_normal();
    const fs::path relative = absolute.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..")
      return {{"uri", _path_uri(relative)}, {"uriBaseId", SRCROOT}};
  }
  return {{"uri", _path_uri(absolute)}};
}

std::string root_uri(const fs::path& source_root) {
  std::string uri = _path_uri(fs::absolute(source_root).lexically_normal());
  if (uri.back() != '/') uri += '/';
  return uri;
}

Json rule_descriptor(const rules::BaseRule& rule, const config::Config& config) {
  const long long weight =
      config::weight_of(config.scoring.weights, rule.rule_id());
  return {
      {"id", rule.rule_id()},
      {"shortDescription", {{"text", rule.description()}}},
      {"defaultConfiguration",
       {{"enabled", weight > 0}, {"level", level_of(rule.default_severity())}}},
      {"properties",
       {{"weight", weight},
        {"category", rule.category()},
        {"tags", Json::array({rule.category()})}}}};
}

class SarifBuilder {
 public:
  SarifBuilder(const models::GateResult& result, const config::Config& config,
               const SarifOptions& options)
      : result_(result), config_(config), options_(options) {}

  Json build() {
    Json run = Json::object();
    run["tool"] = {{"driver", _driver()}};
    run["invocations"] = Json::array({_invocation()});
    if (!options_.source_root.empty())
      run["originalUriBaseIds"] = {
          {SRCROOT, {{"uri", root_uri(options_.source_root)}}}};
    run["artifacts"] = _artifacts();
    run["results"] = _results();
    run["properties"] = _run_properties();
    return {{"$schema", SARIF_SCHEMA},
            {"version", "2.1.0"},
            {"runs", Json::array({run})}};
  }

 private:
  Json _driver() {
    Json rules = Json::array();
    const rules::RuleRegistry registry = rules::create_default_registry();
    for (const rules::BaseRule* rule : registry.list_rules()) {
      rule_index_[rule->rule_id()] = static_cast<long long>(rules.size());
      rules.push_back(rule_descriptor(*rule, config_));
    }
    return {{"name", "Tarven"},
            {"version", TARVEN_VERSION},
            {"semanticVersion", TARVEN_VERSION},
            {"rules", rules}};
  }

  Json _invocation() const {
    const models::GateVerdict verdict =
        options_.gate_verdict.value_or(result_.verdict);
    Json properties = {{"gateVerdict", models::to_string(verdict)},
                       {"scoreVerdict", models::to_string(result_.verdict)},
                       {"score", result_.score},
                       {"passThreshold", result_.pass_threshold},
                       {"warnThreshold", result_.warn_threshold},
                       {"requiresHumanSignoff", options_.requires_human_signoff},
                       {"signoffStatus", options_.signoff_status}};
    if (!options_.run_id.empty()) properties["runId"] = options_.run_id;
    return {{"executionSuccessful", true}, {"properties", properties}};
  }

  Json _artifacts() {
    Json artifacts = Json::array();
    for (const auto& [key, path] : options_.inputs) {
      artifact_index_[key] = static_cast<long long>(artifacts.size());
      artifacts.push_back(
          {{"location", artifact_location(path, options_.source_root)},
           {"roles", Json::array({"analysisTarget"})},
           {"description", {{"text", input_description(key)}}}});
    }
    return artifacts;
  }

  Json _results() const {
    std::map<std::string, std::string> states;
    if (options_.delta) {
      for (const auto& d : options_.delta->new_findings)
        states[d.finding_key] = "new";
      for (const auto& d : options_.delta->persistent_findings)
        states[d.finding_key] = "unchanged";
    }
    std::map<std::string, const verdict::AppliedWaiverDetail*> waivers;
    for (const auto& w : options_.waivers) waivers.emplace(w.finding_key, &w);

    Json results = Json::array();
    for (const Violation& v : result_.violations) {
      Json r = _result(v);
      if (const auto s = states.find(v.finding_key); s != states.end())
        r["baselineState"] = s->second;
      if (const auto w = waivers.find(v.finding_key); w != waivers.end()) {
        r["suppressions"] = Json::array({_suppression(*w->second)});
        if (options_.evidence_changed_waivers.contains(w->second->waiver_id)) {
          r["properties"]["waivedEvidenceChanged"] =
              models::WAIVED_EVIDENCE_CHANGED;
          r["suppressions"][0]["properties"]["waivedEvidenceChanged"] =
              models::WAIVED_EVIDENCE_CHANGED;
        }
      }
      results.push_back(std::move(r));
    }
    if (options_.delta) {
      for (const auto& d : options_.delta->resolved_findings) {
        if (!d.previous) continue;
        Json r = _result(*d.previous);
        r["baselineState"] = "absent";
        results.push_back(std::move(r));
      }
    }
    return results;
  }

  Json _result(const Violation& v) const {
    Json r = Json::object();
    r["ruleId"] = v.check_id;
    if (const auto i = rule_index_.find(v.check_id); i != rule_index_.end())
      r["ruleIndex"] = i->second;
    r["level"] = level_of(v.severity);
    r["message"] = {{"text", v.message}};
    r["locations"] = Json::array({_location(v)});
    r["partialFingerprints"] = {{FINGERPRINT, v.finding_key}};
    r["properties"] = {{"recommendedAction", v.recommended_action},
                       {"evidence", v.evidence},
                       {"entityType", v.entity_type},
                       {"entityId", v.entity_id},
                       {"issueCode", v.issue_code}};
    if (!v.location_hint.empty())
      r["properties"]["locationHint"] = v.location_hint;
    return r;
  }

  Json _location(const Violation& v) const {
    Json logical = {{"name", v.entity_id}};
    if (!v.entity_type.empty()) logical["kind"] = v.entity_type;
    Json location = Json::object();
    const auto input = artifact_index_.find(input_key_of(v.entity_type));
    if (input != artifact_index_.end()) {
      Json artifact = artifact_location(
          options_.inputs.at(static_cast<std::size_t>(input->second)).second,
          options_.source_root);
      artifact["index"] = input->second;
      location["physicalLocation"] = {{"artifactLocation", artifact}};
    }
    location["logicalLocations"] = Json::array({logical});
    return location;
  }

  static Json _suppression(const verdict::AppliedWaiverDetail& w) {
    Json properties = {{"waiverId", w.waiver_id},
                       {"approvedBy", w.approved_by},
                       {"scope", w.scope}};
    if (w.expires_at) properties["expiresAt"] = *w.expires_at;
    return {{"kind", "external"},
            {"status", "accepted"},
            {"justification", w.rationale},
            {"properties", properties}};
  }

  Json _run_properties() const {
    Json properties = {{"project", config_.project.name}};
    if (config_.project.project_id)
      properties["projectId"] = *config_.project.project_id;
    if (!options_.run_id.empty()) properties["runId"] = options_.run_id;
    if (options_.delta && !options_.delta->base_run_id.empty())
      properties["baseRunId"] = options_.delta->base_run_id;
    properties["notChecked"] = options_.not_checked;
    return properties;
  }

  const models::GateResult& result_;
  const config::Config& config_;
  const SarifOptions& options_;
  std::map<std::string, long long> rule_index_;
  std::map<std::string, long long> artifact_index_;
};

}  // namespace

std::string _path_uri(const fs::path& path) {
  const std::string generic = path.generic_string();
  return path.is_absolute() ? "file://" + percent_encode(generic)
                            : percent_encode(generic);
}

Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const SarifOptions& options) {
  return SarifBuilder(result, config, options).build();
}

std::string format_sarif(const models::GateResult& result,
                         const config::Config& config,
                         const SarifOptions& options) {
  return util::render_document(build_sarif(result, config, options)) + "\n";
}

}  // namespace tarven::reporters
