// Change-rule YAML: the rule file a user copies and edits. Loading and
// evaluating it against a small fixed change must give rule results or
// RuleFileError, never more than plain data read from the file.

#include <cstdint>

#include "change_rules/evaluator.h"
#include "fuzz_support.h"
#include "models/canonical.h"

namespace {

using namespace tarven;
using models::DiffEvent;
using models::DiffEventType;

// One event of every kind a rule looks at, and FMEA rows that name the
// changed component, so that every rule has something to report on.
const std::vector<DiffEvent>& events() {
  static const std::vector<DiffEvent> all = {
      {.event_type = DiffEventType::COMPONENT_ADDED,
       .entity_type = "component",
       .entity_id = "U7",
       .new_value = Json{{"reference", "U7"}}},
      {.event_type = DiffEventType::COMPONENT_CHANGED,
       .entity_type = "component",
       .entity_id = "R1",
       .old_value = Json{{"value", "10k"}},
       .new_value = Json{{"value", "22k"}}},
      {.event_type = DiffEventType::SEVERITY_CHANGED,
       .entity_type = "fmea",
       .entity_id = "FM-001",
       .old_value = 5,
       .new_value = 9},
      {.event_type = DiffEventType::FMEA_ROW_ADDED,
       .entity_type = "fmea",
       .entity_id = "FM-002"},
  };
  return all;
}

std::vector<models::FMEAItem> fmea(long long severity,
                                   const std::string& control) {
  return {{.id = "FM-001",
           .item = "U7 regulator",
           .failure_mode = "short",
           .severity = severity,
           .detection_control = control,
           .linked_components = {"R1", "U7"},
           .safety_relevant = true,
           .requirement_ids = {"REQ-1"}}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const auto path = fuzz::scratch_dir() / "rules.yaml";
  fuzz::write_bytes(path, fuzz::as_text(data, size));
  try {
    const Json rules = change_rules::load_rules(path);
    change_rules::evaluate_loaded_rules(rules, events(), fmea(9, "ICT"),
                                        fmea(5, "ICT"));
  } catch (const Error&) {
  }
  return 0;
}
