/*
 * Picks the rendering of a decision trace by its use: artifacts get the summary texts and audits
 * the full steps whatever api_level says, and only the API form follows that level.
 */
#include "verdict/trace_policy.h"

#include <stdexcept>

namespace tarven::verdict {

std::string to_string(TraceDetailLevel level) {
  switch (level) {
    case TraceDetailLevel::SUMMARY:
      return "summary";
    case TraceDetailLevel::STANDARD:
      return "standard";
    case TraceDetailLevel::DETAILED:
      return "detailed";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

// Compares with to_string's own texts, so the two stay inverse. The match is exact and
// case-sensitive: "Summary" throws.
TraceDetailLevel parse_trace_detail_level(std::string_view text) {
  for (TraceDetailLevel level :
       {TraceDetailLevel::SUMMARY, TraceDetailLevel::STANDARD,
        TraceDetailLevel::DETAILED})
    if (text == to_string(level)) return level;
  throw std::invalid_argument("'" + std::string(text) +
                              "' is not a valid TraceDetailLevel");
}

Json TraceStoragePolicy::format_for_artifact(const DecisionTrace& trace) const {
  return Json(trace.to_list());
}

Json TraceStoragePolicy::format_for_api(const DecisionTrace& trace) const {
  switch (api_level) {
    case TraceDetailLevel::SUMMARY:
      return Json(trace.to_list());
    case TraceDetailLevel::STANDARD:
      return trace.to_standard();
    case TraceDetailLevel::DETAILED:
      // Leaves the switch for the full form below, which also serves a value outside the
      // enumerators.
      break;
  }
  return trace.to_dict();
}

Json TraceStoragePolicy::format_for_audit(const DecisionTrace& trace) const {
  return trace.to_dict();
}

}  // namespace tarven::verdict
