/*
 * Lists the registered rules as JSON, each with the weight in force for a project. The project's
 * configuration is loaded if it can be, and each rule's weight is looked up there first and in the
 * defaults second. The totals are counted from the finished list, and the always-fail check ids
 * are added last.
 */
#include "app/rules_listing.h"

#include <filesystem>
#include <optional>

#include "models/canonical.h"
#include "config/loader.h"
#include "rules/checks.h"
#include "util/log.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

std::optional<config::Config> project_config(const std::string& project_root) {
  // Without this, an empty root would pick up a .tarven.yml from the current working directory.
  if (project_root.empty()) return std::nullopt;
  const fs::path path = fs::path(project_root) / ".tarven.yml";
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  try {
    return config::load_config(path);
  } catch (const std::exception& e) {
    util::get_logger("tarven.api.routes")
        .warning("Failed to load config from " + path.string() + ": " +
                 e.what());
    return std::nullopt;
  }
}

// Returns nothing for an id that is not listed, which keeps "no weight given" apart from a weight
// of 0.
std::optional<long long> weight_in(const config::WeightMap& weights,
                                   const std::string& check_id) {
  for (const auto& [id, weight] : weights)
    if (id == check_id) return weight;
  return std::nullopt;
}

Json rule_info_response(const std::string& rule_id, const std::string& category,
                        const std::string& severity, long long weight,
                        bool enabled, const std::string& description) {
  Json out = Json::object();
  out["rule_id"] = rule_id;
  out["category"] = category;
  out["severity"] = severity;
  out["weight"] = weight;
  out["enabled"] = enabled;
  out["description"] = description;
  return out;
}

Json rules_list_response(const Json& rules) {
  long long enabled = 0;
  // Counts the enabled flags already set on the entries, so the count agrees with the list.
  for (const Json& rule : rules)
    if (rule.value("enabled", false)) ++enabled;
  Json out = Json::object();
  out["rules"] = rules;
  out["total"] = static_cast<long long>(rules.size());
  out["enabled_count"] = enabled;
  return out;
}

}  // namespace

Json rules_listing(const std::string& project_root) {
  const auto config = project_config(project_root);
  const rules::RuleRegistry registry = rules::create_default_registry();
  Json listed = Json::array();
  for (const rules::BaseRule* rule : registry.list_rules()) {
    // A project weight of 0 is kept and disables the rule; only an absent one falls back to the
    // default. A rule in neither list gets 0 and shows as disabled.
    std::optional<long long> weight;
    if (config) weight = weight_in(config->scoring.weights, rule->rule_id());
    if (!weight) weight = weight_in(config::default_weights(), rule->rule_id());
    const long long w = weight.value_or(0);
    listed.push_back(
        rule_info_response(rule->rule_id(), rule->category(),
                           models::to_string(rule->default_severity()), w,
                           w > 0, rule->description()));
  }
  Json out = rules_list_response(listed);
  // The UI marks findings of these checks as blocking whatever their severity.
  out["fail_on"] = config ? config->gate.fail_on : config::default_fail_on();
  return out;
}

}  // namespace tarven::app
