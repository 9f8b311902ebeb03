// The built-in defaults of the configuration; the loader copies them into
// every Config it builds.

#include <algorithm>

#include "config/loader.h"

namespace tarven::config {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Weights and fail_on entries must use exactly these spellings.
const std::vector<std::string>& check_ids() {
  static const std::vector<std::string> ids = {
      "COVERAGE_GAP",        "COMPONENT_MISMATCH", "ORPHAN_FMEA",
      "SEVERITY_NO_CONTROL", "CONNECTIVITY_GAP",   "SAFETY_NO_TEST",
      "SOD_INCONSISTENCY",   "MISSING_CAUSE",      "DUPLICATE_FAILURE_MODE"};
  return ids;
}

// Holds one row per entry of check_ids(), in the same order. A check added there without a row
// here would get weight 0 from weight_of.
const WeightMap& default_weights() {
  static const WeightMap weights = {
      {"COVERAGE_GAP", 15},         {"COMPONENT_MISMATCH", 12},
      {"ORPHAN_FMEA", 5},           {"SEVERITY_NO_CONTROL", 8},
      {"CONNECTIVITY_GAP", 6},      {"SAFETY_NO_TEST", 20},
      {"SOD_INCONSISTENCY", 8},     {"MISSING_CAUSE", 6},
      {"DUPLICATE_FAILURE_MODE", 4}};
  return weights;
}

// These two checks also carry the highest default weights, 20 and 15.
const std::vector<std::string>& default_fail_on() {
  static const std::vector<std::string> fail_on = {"SAFETY_NO_TEST",
                                                   "COVERAGE_GAP"};
  return fail_on;
}

const std::vector<std::string>& fmea_column_fields() {
  static const std::vector<std::string> fields = {"severity",
                                                  "occurrence",
                                                  "detection",
                                                  "failure_mode",
                                                  "failure_effect",
                                                  "failure_cause",
                                                  "prevention_control",
                                                  "detection_control",
                                                  "item",
                                                  "function",
                                                  "linked_components",
                                                  "ap",
                                                  "fmea_id"};
  return fields;
}

// The match is exact and case-sensitive: "coverage_gap" is not valid.
bool is_valid_check_id(const std::string& id) {
  const auto& ids = check_ids();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Scans in order and returns the first match. With the defaults MISSING_CAUSE gives 6; an
// identifier that is not listed gives 0, which a caller cannot tell from a configured weight of 0.
long long weight_of(const WeightMap& weights, const std::string& check_id) {
  for (const auto& [id, weight] : weights)
    if (id == check_id) return weight;
  return 0;
}

}  // namespace tarven::config
