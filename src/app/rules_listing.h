#pragma once

// The nine consistency rules with the weights a project gives them, as the
// HTTP rules listing and `tarven rules` show them.

#include <string>

#include "util/json.h"

namespace tarven::app {

// {"rules": [{rule_id, category, severity, weight, enabled, description}],
// "total", "enabled_count", "fail_on"}, fail_on being the project's always-fail
// check ids (the defaults without a usable configuration). Weights come from <project_root>/.tarven.yml
// when it exists and loads; otherwise (no folder given, no file, or a file
// that fails to load, which is logged as a warning) the default weights.
Json rules_listing(const std::string& project_root);

}  // namespace tarven::app
