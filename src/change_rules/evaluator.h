#pragma once

// The change rules: a YAML rule file names which of the three change rules
// run, with their severity, category and message and action templates, and
// each rule turns diff events and FMEA rows into rule results.

#include <filesystem>
#include <optional>
#include <vector>

#include "models/canonical.h"
#include "util/errors.h"
#include "util/json.h"

namespace tarven::change_rules {

// The rule file is not valid YAML, holds more than plain data, or a rule
// entry cannot be used (missing key, unknown severity or category, a
// template naming a placeholder the rule does not supply).
struct RuleFileError : Error {
  using Error::Error;
};

// default.yaml as installed beside the program (share/tarven/rules), or the
// source tree's for the build tree's copy (util/layout). Throws
// FileNotFoundError naming the places tried when there is none.
std::filesystem::path default_rules_path();

// The "rules" list of the YAML file at rules_path, or of default.yaml when no
// path is given; an empty list when the document has no "rules". Entries are
// returned as read, as plain data. Throws FileNotFoundError ("Rule file not
// found: " and the path) or RuleFileError.
Json load_rules(const std::optional<std::filesystem::path>& rules_path = {});

// Loads the rules and runs each known rule in file order; results come in
// that order. new_components is accepted and not consulted. Any rule-file
// fault fails the whole evaluation before a rule runs.
std::vector<models::RuleResult> evaluate_rules(
    const std::vector<models::DiffEvent>& diff_events,
    const std::vector<models::FMEAItem>& new_fmea_items,
    const std::vector<models::Component>& new_components,
    const std::vector<models::FMEAItem>& old_fmea_items = {},
    const std::optional<std::filesystem::path>& rules_path = {});

// The same over a rules list already loaded (as load_rules returns it).
std::vector<models::RuleResult> evaluate_loaded_rules(
    const Json& rules, const std::vector<models::DiffEvent>& diff_events,
    const std::vector<models::FMEAItem>& new_fmea_items,
    const std::vector<models::FMEAItem>& old_fmea_items = {});

}  // namespace tarven::change_rules
