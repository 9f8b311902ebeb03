/*
 * Turns two versions of a record list into events by sorting both by id and merging them once into
 * added, removed and common groups. diff_bom and diff_fmea share that grouping and differ in the
 * events they build from it. For common pairs a cheap field comparison runs first, and the
 * _detect_ functions build the old and new texts only for pairs that differ. The groups hold
 * pointers into the caller's lists, so those lists must stay unchanged until the events are built.
 */
#include "change_rules/diff.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tarven::change_rules {
namespace {

using models::Component;
using models::DiffEvent;
using models::DiffEventType;
using models::FMEAItem;

// The records ordered by identifier, one per identifier: of several records
// with one identifier the later wins. std::string compares as unsigned
// bytes, which for UTF-8 is code-point order.
template <typename Record>
std::vector<const Record*> by_id(const std::vector<Record>& records) {
  // Pointers avoid copying whole records; they refer into the records argument and are valid only
  // while it lives unmodified.
  std::vector<const Record*> sorted;
  sorted.reserve(records.size());
  for (const Record& record : records) sorted.push_back(&record);
  // The sort has to be stable: records with equal ids keep their input order, and the loop below
  // relies on that to find the later one at the end of each run.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const Record* a, const Record* b) { return a->id < b->id; });
  std::vector<const Record*> unique;
  unique.reserve(sorted.size());
  // Keeps the last record of each run of equal ids: R1(a), R1(b), R2 gives R1(b), R2. The size
  // test comes first so that sorted[i + 1] is never read past the end.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 == sorted.size() || sorted[i + 1]->id != sorted[i]->id) {
      unique.push_back(sorted[i]);
    }
  }
  return unique;
}

// The result of group_ids. The pointers are borrowed from the two input lists, and each pair in
// common holds the old record first, then the new one.
template <typename Record>
struct IdGroups {
  std::vector<const Record*> added;
  std::vector<const Record*> removed;
  std::vector<std::pair<const Record*, const Record*>> common;
};

// One merge of the two ordered lists; each group comes out in id order.
template <typename Record>
IdGroups<Record> group_ids(const std::vector<Record>& old_records,
                           const std::vector<Record>& new_records) {
  const auto old_sorted = by_id(old_records);
  const auto new_sorted = by_id(new_records);
  IdGroups<Record> groups;
  std::size_t i = 0, j = 0;
  while (i < old_sorted.size() || j < new_sorted.size()) {
    // An exhausted list counts as greater than everything left in the other, so leftover new
    // records become added and leftover old ones removed. With old C1, R1 and new C1, R2: C1 is
    // common, R1 sorts before R2 and is removed, then the old list is used up and R2 is added.
    const int order = i == old_sorted.size() ? 1
                      : j == new_sorted.size()
                          ? -1
                          : old_sorted[i]->id.compare(new_sorted[j]->id);
    if (order < 0) {
      groups.removed.push_back(old_sorted[i++]);
    } else if (order > 0) {
      groups.added.push_back(new_sorted[j++]);
    } else {
      // Both sides advance together, which is correct only because by_id left each id once per
      // list.
      groups.common.emplace_back(old_sorted[i++], new_sorted[j++]);
    }
  }
  return groups;
}

// Equal texts leave no key behind, so an empty changes object means that no compared field
// differs.
void add_change(Json& changes, const char* field, const std::string& old_text,
                const std::string& new_text) {
  if (old_text != new_text) {
    changes[field] = Json{{"old", old_text}, {"new", new_text}};
  }
}

// Called only when the two severities differ, which is why everything that is not a rise can be
// labelled decreased: 5 to 8 is increased, 8 to 5 is decreased. The severity review in
// evaluator.cpp depends on this direction text and on new_value being a whole number.
DiffEvent severity_event(const FMEAItem& old_item, const FMEAItem& new_item) {
  return {.event_type = DiffEventType::SEVERITY_CHANGED,
          .entity_type = "fmea_row",
          .entity_id = new_item.id,
          .old_value = old_item.severity,
          .new_value = new_item.severity,
          .metadata = {{"item", new_item.item},
                       {"direction", new_item.severity > old_item.severity
                                         ? "increased"
                                         : "decreased"}}};
}

// Both controls go into the old and new values even when just one changed; the two flags in the
// metadata tell which one it was.
DiffEvent control_event(const FMEAItem& old_item, const FMEAItem& new_item) {
  auto controls = [](const FMEAItem& item) {
    return Json{{"prevention", item.prevention_control},
                {"detection", item.detection_control}};
  };
  return {.event_type = DiffEventType::CONTROL_CHANGED,
          .entity_type = "fmea_row",
          .entity_id = new_item.id,
          .old_value = controls(old_item),
          .new_value = controls(new_item),
          .metadata = {{"item", new_item.item},
                       {"prevention_changed", old_item.prevention_control !=
                                                  new_item.prevention_control},
                       {"detection_changed", old_item.detection_control !=
                                                 new_item.detection_control}}};
}

// Most rows of a new version are unchanged: tell so without building texts.
bool same_general_fields(const FMEAItem& a, const FMEAItem& b) {
  // Has to compare the same fields as _detect_fmea_general_changes: a field added there but not
  // here would go unreported whenever it is the only difference. Severity and the controls are
  // absent because diff_common_row has tested them before it calls this.
  return a.item == b.item && a.function == b.function &&
         a.failure_mode == b.failure_mode &&
         a.failure_effect == b.failure_effect &&
         a.failure_cause == b.failure_cause && a.occurrence == b.occurrence &&
         a.detection == b.detection && a.ap == b.ap;
}

// The counterpart for _detect_component_changes, and the two field lists must be kept in step.
// Category is in neither, so a component whose category alone changed yields no event.
bool same_component_fields(const Component& a, const Component& b) {
  return a.value == b.value && a.part_number == b.part_number &&
         a.manufacturer == b.manufacturer && a.footprint == b.footprint &&
         a.description == b.description;
}

// Up to two events for a row present in both versions; the general
// comparison only runs when severity and controls are unchanged.
void diff_common_row(const FMEAItem& old_item, const FMEAItem& new_item,
                     std::vector<DiffEvent>& events) {
  const bool severity_differs = old_item.severity != new_item.severity;
  const bool controls_differ =
      old_item.prevention_control != new_item.prevention_control ||
      old_item.detection_control != new_item.detection_control;
  if (severity_differs) events.push_back(severity_event(old_item, new_item));
  if (controls_differ) events.push_back(control_event(old_item, new_item));
  // A row going from severity 5 to 8 whose ap also changes therefore yields the severity event
  // alone, with no mention of ap.
  if (severity_differs || controls_differ) return;
  if (same_general_fields(old_item, new_item)) return;
  Json changes = _detect_fmea_general_changes(old_item, new_item);
  // Keeps out an event with nothing to show, should the quick comparison ever cover a field that
  // the detailed one does not.
  if (changes.empty()) return;
  events.push_back(
      {.event_type = DiffEventType::FMEA_ROW_CHANGED,
       .entity_type = "fmea_row",
       .entity_id = new_item.id,
       .old_value = nullptr,
       .new_value = nullptr,
       .metadata = {{"changes", std::move(changes)}, {"item", new_item.item}}});
}

}  // namespace

Json _detect_component_changes(const Component& old_component,
                               const Component& new_component) {
  // Starts as an object rather than null, so an unchanged pair returns {} and callers can treat
  // the result as a mapping.
  Json changes = Json::object();
  add_change(changes, "value", old_component.value, new_component.value);
  add_change(changes, "part_number", old_component.part_number,
             new_component.part_number);
  add_change(changes, "manufacturer", old_component.manufacturer,
             new_component.manufacturer);
  add_change(changes, "footprint", old_component.footprint,
             new_component.footprint);
  add_change(changes, "description", old_component.description,
             new_component.description);
  return changes;
}

Json _detect_fmea_general_changes(const FMEAItem& old_item,
                                  const FMEAItem& new_item) {
  Json changes = Json::object();
  add_change(changes, "item", old_item.item, new_item.item);
  add_change(changes, "function", old_item.function, new_item.function);
  add_change(changes, "failure_mode", old_item.failure_mode,
             new_item.failure_mode);
  add_change(changes, "failure_effect", old_item.failure_effect,
             new_item.failure_effect);
  add_change(changes, "failure_cause", old_item.failure_cause,
             new_item.failure_cause);
  // Ratings are turned into text so that all entries have one shape: occurrence 3 to 4 becomes
  // {"old": "3", "new": "4"}.
  add_change(changes, "occurrence", std::to_string(old_item.occurrence),
             std::to_string(new_item.occurrence));
  add_change(changes, "detection", std::to_string(old_item.detection),
             std::to_string(new_item.detection));
  add_change(changes, "ap", old_item.ap, new_item.ap);
  return changes;
}

std::vector<DiffEvent> diff_bom(const std::vector<Component>& old_components,
                                const std::vector<Component>& new_components) {
  const auto groups = group_ids(old_components, new_components);
  std::vector<DiffEvent> events;
  for (const Component* added : groups.added) {
    events.push_back({.event_type = DiffEventType::COMPONENT_ADDED,
                      .entity_type = "component",
                      .entity_id = added->id,
                      .old_value = nullptr,
                      .new_value = added->value,
                      .metadata = {{"category", added->category},
                                   {"description", added->description},
                                   {"part_number", added->part_number}}});
  }
  for (const Component* removed : groups.removed) {
    events.push_back({.event_type = DiffEventType::COMPONENT_REMOVED,
                      .entity_type = "component",
                      .entity_id = removed->id,
                      .old_value = removed->value,
                      .new_value = nullptr,
                      .metadata = {{"category", removed->category},
                                   {"description", removed->description}}});
  }
  // The value field serves as old and new value whichever field changed. If only the footprint
  // differs, both are the same text and the difference is found in the changes metadata alone.
  for (const auto& [old_component, new_component] : groups.common) {
    if (same_component_fields(*old_component, *new_component)) continue;
    Json changes = _detect_component_changes(*old_component, *new_component);
    if (changes.empty()) continue;
    events.push_back({.event_type = DiffEventType::COMPONENT_CHANGED,
                      .entity_type = "component",
                      .entity_id = new_component->id,
                      .old_value = old_component->value,
                      .new_value = new_component->value,
                      .metadata = {{"changes", std::move(changes)}}});
  }
  return events;
}

std::vector<DiffEvent> diff_fmea(const std::vector<FMEAItem>& old_items,
                                 const std::vector<FMEAItem>& new_items) {
  const auto groups = group_ids(old_items, new_items);
  std::vector<DiffEvent> events;
  // An added row carries its severity as metadata but gets no severity event, so the severity
  // review, which reacts to severity events only, does not look at new rows.
  for (const FMEAItem* added : groups.added) {
    events.push_back({.event_type = DiffEventType::FMEA_ROW_ADDED,
                      .entity_type = "fmea_row",
                      .entity_id = added->id,
                      .old_value = nullptr,
                      .new_value = added->failure_mode,
                      .metadata = {{"item", added->item},
                                   {"function", added->function},
                                   {"severity", added->severity}}});
  }
  for (const FMEAItem* removed : groups.removed) {
    events.push_back({.event_type = DiffEventType::FMEA_ROW_REMOVED,
                      .entity_type = "fmea_row",
                      .entity_id = removed->id,
                      .old_value = removed->failure_mode,
                      .new_value = nullptr,
                      .metadata = {{"item", removed->item},
                                   {"severity", removed->severity}}});
  }
  // The events of one row stay together here, severity before control, and the rows follow each
  // other in id order.
  for (const auto& [old_item, new_item] : groups.common) {
    diff_common_row(*old_item, *new_item, events);
  }
  return events;
}

}  // namespace tarven::change_rules
