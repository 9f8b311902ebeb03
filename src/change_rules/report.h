#pragma once

// The JSON change report of the change-based checker.

#include <string>

#include "models/canonical.h"

namespace tarven::change_rules {

inline constexpr const char* CHANGE_REPORT_VERSION = "0.1.0";

// The report of a change-based result, indented by indent spaces (0 puts
// every member on its own line without indentation), ": " after keys,
// non-ASCII written as UTF-8, no line break at the end. Keys: version,
// verdict, metadata, errors, warnings, diff_summary. Throws
// std::invalid_argument for a negative indent.
std::string format_json(const models::GateResult& result, int indent = 2);

}  // namespace tarven::change_rules
