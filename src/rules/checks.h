#pragma once

// Entry points of the consistency checks: the registry of all nine, the run
// used by the gate check, and the coverage comparison on its own.

#include <optional>
#include <vector>

#include "config/loader.h"
#include "models/canonical.h"
#include "rules/base.h"

namespace tarven::rules {

// A new registry with one instance of each of the nine checks, in the order
// in which they run and are listed (COVERAGE_GAP first,
// DUPLICATE_FAILURE_MODE last).
RuleRegistry create_default_registry();

// Runs the checks that config enables (all of them without a configuration)
// over one context; no connections behaves as an empty list.
std::vector<models::Violation> run_all_checks(
    std::vector<models::Component> components,
    std::vector<models::FMEAItem> fmea_items,
    std::optional<std::vector<models::Connection>> connections = std::nullopt,
    std::optional<config::Config> config = std::nullopt);

// The same over a context the caller built, so that large inputs are lent to
// the checks rather than copied into them.
std::vector<models::Violation> run_all_checks(const CheckContext& ctx);

// The COVERAGE_GAP findings whatever the configuration says, so that the
// number of covered components is known even when the check is disabled.
std::vector<models::Violation> check_coverage_gap(
    const std::vector<models::Component>& components,
    const std::vector<models::FMEAItem>& fmea_items);

}  // namespace tarven::rules
