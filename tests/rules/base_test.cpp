/*
 * Pins the contract between a rule and the registry that owns and runs it. One small rule leaves
 * the base attributes as they are; the other gives a finding or throws on request. The tests
 * register them, call run_all with or without a configuration, and read the check ids that come
 * back. The configuration selects rules by weight, and an exception thrown by a rule leaves
 * run_all.
 */
#include "rules/base.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "rules/check_support.h"
#include "support/temp_dir.h"

namespace tarven::rules {
namespace {

using models::Violation;

// Reports one finding naming its own id, or fails when asked to.
class StubRule : public BaseRule {
 public:
  StubRule(std::string id, bool fails = false)
      : BaseRule(id, "consistency", models::Severity::ERROR, "stub"),
        fails_(fails) {}
  // Gives exactly one finding per call, so the findings of a run show which rules ran and in what
  // order.
  std::vector<Violation> evaluate(const CheckContext& ctx) const override {
    if (fails_) throw std::runtime_error("rule broke");
    return {{.check_id = rule_id(),
             .entity_id = std::to_string(ctx.fmea_items.size())}};
  }

 private:
  bool fails_;
};

// A rule that keeps every base attribute.
class PlainRule : public BaseRule {
 public:
  std::vector<Violation> evaluate(const CheckContext&) const override {
    return {};
  }
};

// Replaces the whole map, so an id left out of the argument has no weight at all, not a default
// one.
config::Config weights(config::WeightMap map) {
  config::Config config;
  config.scoring.weights = std::move(map);
  return config;
}

TEST(BaseRule, BaseAttributesAreEmptyAndWarning) {
  const PlainRule rule;
  EXPECT_EQ("", rule.rule_id());
  EXPECT_EQ("", rule.category());
  EXPECT_EQ("", rule.description());
  EXPECT_EQ(models::Severity::WARNING, rule.default_severity());
}

TEST(RuleRegistry, RefusesADuplicateIdAndKeepsTheFirst) {
  RuleRegistry registry;
  registry.register_rule(std::make_unique<StubRule>("COVERAGE_GAP"));
  // Kept to show below that the refused call left the very same object in place.
  auto* first = registry.get("COVERAGE_GAP");
  tarven::testing::expect_error<std::invalid_argument>(
      [&] {
        registry.register_rule(std::make_unique<StubRule>("COVERAGE_GAP"));
      },
      "Rule 'COVERAGE_GAP' is already registered");
  EXPECT_EQ(1u, registry.rule_count());
  EXPECT_EQ(first, registry.get("COVERAGE_GAP"));
  // Lookup is case-sensitive, and an unknown id gives null.
  EXPECT_EQ(nullptr, registry.get("coverage_gap"));
}

TEST(RuleRegistry, RunsEnabledRulesInRegistrationOrder) {
  RuleRegistry registry;
  // Not alphabetical, so a registry that sorted its ids would give A, B, C and fail.
  for (const char* id : {"B", "A", "C"})
    registry.register_rule(std::make_unique<StubRule>(id));
  auto ids = [&](const std::optional<config::Config>& config) {
    std::vector<std::string> out;
    for (const auto& v : registry.run_all({.config = config}))
      out.push_back(v.check_id);
    return out;
  };
  struct Case {
    const char* name;
    std::optional<config::Config> config;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no configuration runs everything", std::nullopt, {"B", "A", "C"}},
      {"weight 0 disables", weights({{"A", 0}, {"B", 3}, {"C", 1}}), {"B", "C"}},
      {"a missing weight disables", weights({{"C", 1}}), {"C"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, ids(c.config));
  }
  std::vector<std::string> listed;
  for (const BaseRule* rule : registry.list_rules())
    listed.push_back(rule->rule_id());
  EXPECT_EQ((std::vector<std::string>{"B", "A", "C"}), listed);
}

TEST(RuleRegistry, AFailingRuleFailsTheWholeRun) {
  RuleRegistry registry;
  registry.register_rule(std::make_unique<StubRule>("A"));
  registry.register_rule(std::make_unique<StubRule>("B", true));
  // With no configuration both rules run; A's finding is lost, as the exception replaces the
  // result.
  EXPECT_THROW(registry.run_all({}), std::runtime_error);
  // Disabled, the failing rule is never called.
  EXPECT_EQ(1u, registry.run_all({.config = weights({{"A", 1}})}).size());
}

}  // namespace
}  // namespace tarven::rules
