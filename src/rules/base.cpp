#include "rules/base.h"

#include <stdexcept>
#include <utility>

namespace tarven::rules {

BaseRule::BaseRule(std::string rule_id, std::string category,
                   models::Severity default_severity, std::string description)
    : rule_id_(std::move(rule_id)),
      category_(std::move(category)),
      default_severity_(default_severity),
      description_(std::move(description)) {}

void RuleRegistry::register_rule(std::unique_ptr<BaseRule> rule) {
  if (get(rule->rule_id()) != nullptr)
    throw std::invalid_argument("Rule '" + rule->rule_id() +
                                "' is already registered");
  rules_.push_back(std::move(rule));
}

const BaseRule* RuleRegistry::get(const std::string& rule_id) const {
  for (const auto& rule : rules_)
    if (rule->rule_id() == rule_id) return rule.get();
  return nullptr;
}

std::vector<const BaseRule*> RuleRegistry::list_rules() const {
  std::vector<const BaseRule*> listed;
  listed.reserve(rules_.size());
  for (const auto& rule : rules_) listed.push_back(rule.get());
  return listed;
}

std::vector<const BaseRule*> RuleRegistry::get_enabled_rules(
    const std::optional<config::Config>& config) const {
  std::vector<const BaseRule*> enabled;
  for (const auto& rule : rules_) {
    if (!config ||
        config::weight_of(config->scoring.weights, rule->rule_id()) > 0)
      enabled.push_back(rule.get());
  }
  return enabled;
}

std::vector<models::Violation> RuleRegistry::run_all(
    const CheckContext& ctx) const {
  std::vector<models::Violation> findings;
  for (const BaseRule* rule : get_enabled_rules(ctx.config)) {
    auto found = rule->evaluate(ctx);
    findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
  }
  return findings;
}

}  // namespace tarven::rules
