#pragma once

// The reading of the governance section, for the loader only: it is the one
// component besides the loader that sees yaml-cpp's nodes.

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "config/governance.h"

namespace tarven::config {

// Fills out from the governance mapping; values that cannot be used go to
// problems, a list or mapping shape that cannot hold the keys' values
// throws ConfigFormatError.
void parse_governance(const YAML::Node& governance, GovernanceConfig& out,
                      std::vector<std::string>& problems);

}  // namespace tarven::config
