/*
 * Builds the standard rule set and offers ways to run it. Each full run creates a fresh registry,
 * so runs share no state, and the order of the registration calls decides the order of the
 * findings. The overload taking separate lists packs them into a context and hands it to the
 * overload that takes one.
 */
#include "rules/checks.h"

#include <memory>
#include <utility>

#include "rules/rule_implementations.h"

namespace tarven::rules {

RuleRegistry create_default_registry() {
  RuleRegistry registry;
  registry.register_rule(std::make_unique<CoverageGapRule>());
  registry.register_rule(std::make_unique<ComponentMismatchRule>());
  registry.register_rule(std::make_unique<OrphanFmeaRule>());
  registry.register_rule(std::make_unique<SeverityNoControlRule>());
  registry.register_rule(std::make_unique<ConnectivityGapRule>());
  registry.register_rule(std::make_unique<SafetyNoTestRule>());
  registry.register_rule(std::make_unique<SodInconsistencyRule>());
  registry.register_rule(std::make_unique<MissingCauseRule>());
  registry.register_rule(std::make_unique<DuplicateFailureModeRule>());
  return registry;
}

std::vector<models::Violation> run_all_checks(
    std::vector<models::Component> components,
    std::vector<models::FMEAItem> fmea_items,
    std::optional<std::vector<models::Connection>> connections,
    std::optional<config::Config> config) {
  // The arguments are taken by value and moved on, so a caller that moves its lists in pays for no
  // copy.
  const CheckContext ctx{.components = std::move(components),
                         .fmea_items = std::move(fmea_items),
                         .connections = connections
                                            ? std::move(*connections)
                                            : std::vector<models::Connection>{},
                         .config = std::move(config)};
  return run_all_checks(ctx);
}

std::vector<models::Violation> run_all_checks(const CheckContext& ctx) {
  return create_default_registry().run_all(ctx);
}

std::vector<models::Violation> check_coverage_gap(
    const std::vector<models::Component>& components,
    const std::vector<models::FMEAItem>& fmea_items) {
  // Both lists are copied into the context here. The rule is called directly, without a registry,
  // so no weight can switch it off.
  const CheckContext ctx{.components = components, .fmea_items = fmea_items};
  return CoverageGapRule().evaluate(ctx);
}

}  // namespace tarven::rules
