#pragma once

// The rule framework: every consistency check is a rule that looks at one
// normalised context and returns findings; the registry runs the rules that
// the project configuration leaves enabled, in registration order.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/loader.h"
#include "models/canonical.h"

namespace tarven::rules {

// The input of every rule. An absent configuration means every rule runs.
struct CheckContext {
  std::vector<models::Component> components;
  std::vector<models::FMEAItem> fmea_items;
  std::vector<models::Connection> connections;
  std::optional<config::Config> config;
};

// A consistency check. The four descriptive attributes are fixed by each
// rule class and the same for all its instances; evaluate is the only
// behaviour. A rule reads its context and nothing else, so the same context
// always gives the same findings in the same order.
class BaseRule {
 public:
  virtual ~BaseRule() = default;
  BaseRule(const BaseRule&) = delete;
  BaseRule& operator=(const BaseRule&) = delete;

  // Also the check_id of the rule's findings and the key of its weight.
  const std::string& rule_id() const { return rule_id_; }
  // "completeness", "consistency" or "safety".
  const std::string& category() const { return category_; }
  models::Severity default_severity() const { return default_severity_; }
  const std::string& description() const { return description_; }

  // The findings of this check on ctx; possibly none.
  virtual std::vector<models::Violation> evaluate(
      const CheckContext& ctx) const = 0;

 protected:
  BaseRule() = default;
  BaseRule(std::string rule_id, std::string category,
           models::Severity default_severity, std::string description);

 private:
  std::string rule_id_;
  std::string category_;
  models::Severity default_severity_ = models::Severity::WARNING;
  std::string description_;
};

// Rules by id, in registration order. Owns its rules.
class RuleRegistry {
 public:
  RuleRegistry() = default;

  // Adds the rule under its id. Throws std::invalid_argument
  // "Rule '<id>' is already registered" and keeps the registry unchanged
  // when the id is taken. ("register" itself is a reserved word.)
  void register_rule(std::unique_ptr<BaseRule> rule);

  // Exact, case-sensitive lookup; nullptr when no rule has the id.
  const BaseRule* get(const std::string& rule_id) const;

  // Every rule, in registration order.
  std::vector<const BaseRule*> list_rules() const;

  // Without a configuration every rule; otherwise the rules whose weight in
  // the configured scoring weights is above 0 (a missing weight counts as
  // 0). Registration order is kept.
  std::vector<const BaseRule*> get_enabled_rules(
      const std::optional<config::Config>& config = std::nullopt) const;

  // The findings of every enabled rule, rule after rule, each in its own
  // order; nothing is sorted, merged or dropped. An error raised by a rule
  // reaches the caller, and the findings gathered so far are dropped.
  std::vector<models::Violation> run_all(const CheckContext& ctx) const;

  std::size_t rule_count() const { return rules_.size(); }

 private:
  std::vector<std::unique_ptr<BaseRule>> rules_;
};

}  // namespace tarven::rules
