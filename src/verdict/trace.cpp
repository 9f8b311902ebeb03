/*
 * Collects decision steps and renders them at three levels of detail. add_step is where states are
 * checked and normalized, and the renderers then read the stored steps in order without changing
 * them. The standard form filters output entries by key name, so the name a caller gives an output
 * key decides whether it shows there.
 */
#include "verdict/trace.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "util/text.h"

namespace tarven::verdict {
namespace {

Json state_or_empty(Json state, const char* name) {
  if (state.is_null()) return Json::object();
  if (!state.is_object())
    throw std::invalid_argument(std::string(name) + " must be a JSON object");
  return state;
}

// Matches markers anywhere in the lower-cased key: "waived_violations_count" is kept, while
// "matched_waiver_ids" is not, as it contains "waiver" but not "waived".
bool is_key_output(const std::string& key) {
  static constexpr std::array<std::string_view, 4> kMarkers = {
      "verdict", "count", "reason", "waived"};
  const std::string lower = util::to_lower(key);
  for (std::string_view marker : kMarkers)
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace

Json DecisionStep::to_dict() const {
  Json out = Json::object();
  out["step"] = step;
  out["description"] = description;
  out["input_state"] = input_state;
  out["output_state"] = output_state;
  out["applied"] = applied;
  return out;
}

// Both states are checked while the step is being built, so a throw leaves the existing steps
// untouched.
void DecisionTrace::add_step(std::string step, std::string description,
                             Json input_state, Json output_state, bool applied) {
  steps.push_back(
      {.step = std::move(step),
       .description = std::move(description),
       .input_state = state_or_empty(std::move(input_state), "input_state"),
       .output_state = state_or_empty(std::move(output_state), "output_state"),
       .applied = applied});
}

std::vector<std::string> DecisionTrace::to_list() const {
  std::vector<std::string> out;
  out.reserve(steps.size());
  for (const DecisionStep& s : steps)
    out.push_back(s.step + ": " + s.description +
                  (s.applied ? " [APPLIED]" : ""));
  return out;
}

Json DecisionTrace::to_standard() const {
  Json list = Json::array();
  for (const DecisionStep& s : steps) {
    Json entry = Json::object();
    entry["step"] = s.step;
    entry["description"] = s.description;
    entry["applied"] = s.applied;
    Json output = Json::object();
    for (const auto& [key, value] : s.output_state.items())
      if (is_key_output(key)) output[key] = value;
    // A step without a key output has no "output" entry at all, rather than an empty one.
    if (!output.empty()) entry["output"] = std::move(output);
    list.push_back(std::move(entry));
  }
  return Json{{"decision_trace", std::move(list)}};
}

Json DecisionTrace::to_dict() const {
  Json list = Json::array();
  for (const DecisionStep& s : steps) list.push_back(s.to_dict());
  return Json{{"decision_trace", std::move(list)}};
}

}  // namespace tarven::verdict
