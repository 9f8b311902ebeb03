#pragma once

// How a gate verdict was reached, step by step. The trace explains a verdict
// and never decides one; it is rendered as a list of texts, a standard form
// with the key outputs, or in full.

#include <string>
#include <vector>

#include "util/json.h"

namespace tarven::verdict {

struct DecisionStep {
  std::string step;         // snake_case identifier
  std::string description;  // one line
  Json input_state = Json::object();
  Json output_state = Json::object();
  bool applied = false;  // the step triggered a rule or a decision

  // step, description, input_state, output_state, applied.
  Json to_dict() const;
  bool operator==(const DecisionStep&) const = default;
};

struct DecisionTrace {
  std::vector<DecisionStep> steps;  // in the order added

  // A null state is stored as an empty map. Throws std::invalid_argument when
  // a state is neither null nor a JSON object.
  void add_step(std::string step, std::string description,
                Json input_state = nullptr, Json output_state = nullptr,
                bool applied = false);

  // One text per step: "step: description", plus " [APPLIED]".
  std::vector<std::string> to_list() const;

  // {"decision_trace": [...]}: step, description, applied and, when any
  // output key contains "verdict", "count", "reason" or "waived" (ignoring
  // case), "output" with exactly those entries. Inputs are never shown.
  Json to_standard() const;

  // {"decision_trace": [every step in full]}.
  Json to_dict() const;

  bool operator==(const DecisionTrace&) const = default;
};

}  // namespace tarven::verdict
