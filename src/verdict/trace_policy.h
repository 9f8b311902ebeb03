#pragma once

// Which form of the decision trace goes where: the artifact always gets the
// summary list and the audit file always the full form; only the API form
// follows a setting.

#include <string>
#include <string_view>

#include "util/json.h"
#include "verdict/trace.h"

namespace tarven::verdict {

enum class TraceDetailLevel { SUMMARY, STANDARD, DETAILED };

// "summary", "standard", "detailed".
std::string to_string(TraceDetailLevel level);

// The level whose value text is exactly text. Throws std::invalid_argument
// "'{text}' is not a valid TraceDetailLevel" otherwise.
TraceDetailLevel parse_trace_detail_level(std::string_view text);

struct TraceStoragePolicy {
  TraceDetailLevel artifact_level = TraceDetailLevel::SUMMARY;
  TraceDetailLevel api_level = TraceDetailLevel::STANDARD;
  TraceDetailLevel audit_level = TraceDetailLevel::DETAILED;

  // A JSON array of texts (to_list).
  Json format_for_artifact(const DecisionTrace& trace) const;
  // The form api_level names: an array for summary, a map otherwise.
  Json format_for_api(const DecisionTrace& trace) const;
  // The detailed map (to_dict).
  Json format_for_audit(const DecisionTrace& trace) const;

  bool operator==(const TraceStoragePolicy&) const = default;
};

}  // namespace tarven::verdict
