/*
 * Keeps the consistency checks as owned rule objects in one list and runs them over a shared
 * context. Registration appends, so the list order is also the order of listings and findings. A
 * run picks the rules that the context's configuration leaves enabled, lets each one evaluate the
 * same context, then joins their results into one list.
 */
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

// The id check comes before the move, so a rejected rule leaves the list as it was. The pointer
// must not be null, since its id is read at once.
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

// The pointers are borrowed: they stay valid while the registry lives, even when more rules are
// registered, because growing the list moves only the owning pointers.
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
  std::vector<std::vector<models::Violation>> found;
  std::size_t total = 0;
  for (const BaseRule* rule : get_enabled_rules(ctx.config)) {
    found.push_back(rule->evaluate(ctx));
    total += found.back().size();
  }
  // Each finding moves once, into a list of the final size: on a board of
  // tens of thousands of findings, growing the list step by step moved
  // every finding again at each step.
  std::vector<models::Violation> findings;
  findings.reserve(total);
  for (std::vector<models::Violation>& of_rule : found) {
    findings.insert(findings.end(), std::make_move_iterator(of_rule.begin()),
                    std::make_move_iterator(of_rule.end()));
    // Assigning a new vector gives the emptied list's memory back now; clear() would keep it.
    of_rule = std::vector<models::Violation>();
  }
  return findings;
}

}  // namespace tarven::rules
