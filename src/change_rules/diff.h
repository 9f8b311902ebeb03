#pragma once

// Compares an old and a new version of a BOM or an FMEA into diff events,
// the input of the change rules. Identifiers are visited in code-point order
// (UTF-8 byte order), additions first, then removals, then common ones.

#include <vector>

#include "models/canonical.h"
#include "util/json.h"

namespace tarven::change_rules {

// component_added, component_removed and component_changed events. When an
// identifier occurs twice in one list, the later component wins. Quantity is
// not compared: a component has none.
std::vector<models::DiffEvent> diff_bom(
    const std::vector<models::Component>& old_components,
    const std::vector<models::Component>& new_components);

// fmea_row_added, fmea_row_removed, then per common row severity_changed
// and control_changed, or, only when neither of those fired,
// fmea_row_changed for the remaining fields.
std::vector<models::DiffEvent> diff_fmea(
    const std::vector<models::FMEAItem>& old_items,
    const std::vector<models::FMEAItem>& new_items);

// {"field": {"old": ..., "new": ...}} for value, part_number, manufacturer,
// footprint and description, only the fields that differ, in that order.
Json _detect_component_changes(const models::Component& old_component,
                               const models::Component& new_component);

// The same for item, function, failure_mode, failure_effect, failure_cause,
// occurrence, detection and ap, every value as text (ratings in decimal).
Json _detect_fmea_general_changes(const models::FMEAItem& old_item,
                                  const models::FMEAItem& new_item);

}  // namespace tarven::change_rules
