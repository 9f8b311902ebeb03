#pragma once

// Turns the findings of the consistency checks into a quality score from 0
// to 100 by weighted deductions, the score-based verdict (PASS, WARN or FAIL,
// never CONDITIONAL), the per-check breakdown and three category sub-scores.
// A pure computation: no files, no clock, no state.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/loader.h"
#include "models/canonical.h"
#include "util/json.h"

namespace tarven::scoring {

// Scores compare across runs only when the major part (text before the
// first ".") of this version is the same.
inline constexpr const char* SCORE_MODEL_VERSION = "1.0";
inline constexpr const char* RULE_SET_VERSION = "0.4";

// Check id to sub-score category; every id not listed is "completeness".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6>
    CHECK_CATEGORIES = {{{"COVERAGE_GAP", "completeness"},
                         {"COMPONENT_MISMATCH", "consistency"},
                         {"ORPHAN_FMEA", "consistency"},
                         {"SEVERITY_NO_CONTROL", "safety"},
                         {"CONNECTIVITY_GAP", "completeness"},
                         {"SAFETY_NO_TEST", "safety"}}};

// The sub-score categories in the order they are reported.
inline constexpr std::array<std::string_view, 3> SUB_SCORE_CATEGORIES = {
    "completeness", "consistency", "safety"};

// What the score measures and what it does not: {"measured": [...],
// "not_measured": [...]}, copied into every run artifact.
extern const Json COVERAGE_DISCLAIMER;

// The sub-score category of a check id.
std::string_view category_of(std::string_view check_id);

// The scored result: score, verdict, the violations themselves, breakdown in
// code-point order of check id, the three sub-scores, thresholds, and the
// summary {errors, warnings, total_violations, total_deduction,
// score_model_version, rule_set_version, weights_hash}. Taken by value so
// that a caller done with its findings hands them over instead of copying.
models::GateResult calculate_score(std::vector<models::Violation> violations,
                                   const config::Config& config);

// First 8 lower-case hex digits of the SHA-256 of the weights as JSON text:
// keys sorted, ", " and ": " separators, non-ASCII escaped. Independent of
// the order of the map.
std::string compute_weights_hash(const config::WeightMap& weights);

// True when both versions are texts with the same part before the first
// "."; false when either is missing or not text.
bool check_score_model_compatibility(const Json& current_version,
                                     const Json& previous_version);

}  // namespace tarven::scoring
