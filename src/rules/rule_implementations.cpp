/*
 * Implements the nine consistency checks, each as a rule whose constructor fixes its id, category,
 * severity and description. The evaluate methods share one pattern: walk the context's lists, fold
 * references or texts to upper case for comparison, skip what is in order, and pass the rest with
 * its message and evidence to one helper that builds the violation. Lookups go through local text
 * indexes, so no state survives a call. Findings follow the order of the input, except that
 * duplicate failure modes are grouped by item first. The connection check takes its covered pairs
 * from the effect chain code.
 */
#include "rules/rule_implementations.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "rules/text_index.h"
#include "util/text.h"

namespace tarven::rules {
namespace {

using models::FMEAItem;
using models::Severity;
using models::Violation;

constexpr const char* EM_DASH = "\u2014";
constexpr const char* ARROW = "\u2192";

// Text made only of whitespace counts as missing, so a cell holding a few spaces does not pass as
// a control or a cause.
bool is_blank(std::string_view text) { return util::trim_view(text).empty(); }

// A finding of rule with the entity type and issue code of its check; the
// finding key follows from them.
Violation finding(const BaseRule& rule, const char* entity_type,
                  const char* issue_code, std::string entity_id,
                  std::string message, std::string action, Json evidence) {
  return models::make_violation({.check_id = rule.rule_id(),
                                 .severity = rule.default_severity(),
                                 .entity_id = std::move(entity_id),
                                 .message = std::move(message),
                                 .recommended_action = std::move(action),
                                 .evidence = std::move(evidence),
                                 .entity_type = entity_type,
                                 .issue_code = issue_code});
}

// Ends the recursion of the template below once no key and value are left.
void put_members(Json::object_t&) {}

template <typename Value, typename... Rest>
void put_members(Json::object_t& members, const char* key, Value&& value,
                 Rest&&... rest) {
  members.emplace_back(key, std::forward<Value>(value));
  put_members(members, std::forward<Rest>(rest)...);
}

// The evidence object from key, value, key, value, ... in that order. Built
// member by member: a JSON initializer list copies every member once more,
// which shows on a board of tens of thousands of findings. Keys are unique.
template <typename... Members>
Json evidence(Members&&... members) {
  static_assert(sizeof...(Members) % 2 == 0, "keys and values in pairs");
  // The type is set explicitly because a default-constructed Json is null, and get_ref to the
  // object type would fail on it.
  Json object(Json::value_t::object);
  auto& of_object = object.get_ref<Json::object_t&>();
  of_object.reserve(sizeof...(Members) / 2);
  put_members(of_object, std::forward<Members>(members)...);
  return object;
}

std::string number(long long value) { return std::to_string(value); }

// Anything but H or M ranks lowest, so callers must filter out other texts first, as the S/O/D
// check does.
int ap_rank(const std::string& ap) { return ap == "H" ? 3 : ap == "M" ? 2 : 1; }

}  // namespace

CoverageGapRule::CoverageGapRule()
    : BaseRule("COVERAGE_GAP", "completeness", Severity::ERROR,
               "BOM component has no linked DFMEA entry") {}

std::vector<Violation> CoverageGapRule::evaluate(const CheckContext& ctx) const {
  // A row can cover components in two ways: through its linked references and through its item
  // text, when that is exactly a reference. The item "r1" covers R1, but "R1 pull-up" does not,
  // since whole texts are compared. The index is sized for one link and one item per row; this is
  // only an estimate.
  TextIndex covered(2 * ctx.fmea_items.size());
  for (const FMEAItem& item : ctx.fmea_items) {
    for (const auto& ref : item.linked_components)
      covered.insert(util::to_upper(ref));
    if (!item.item.empty()) covered.insert(util::to_upper(item.item));
  }
  std::vector<Violation> found;
  // A reference on two BOM lines without coverage gives two findings, one per line, each with its
  // own value and part number.
  for (const auto& c : ctx.components) {
    if (covered.contains(util::to_upper(c.reference))) continue;
    found.push_back(
        finding(*this, "component", "no_fmea_coverage", c.reference,
                "BOM component " + c.reference + " (" + c.value +
                    ") has no linked DFMEA entry",
                "Add DFMEA entry for " + c.reference + " (" + c.value + ")",
                evidence("bom_value", c.value, "bom_category", c.category,
                         "bom_part_number", c.part_number)));
  }
  return found;
}

ComponentMismatchRule::ComponentMismatchRule()
    : BaseRule("COMPONENT_MISMATCH", "consistency", Severity::ERROR,
               "BOM value/part number does not match FMEA item description") {}

std::vector<Violation> ComponentMismatchRule::evaluate(
    const CheckContext& ctx) const {
  // A reference given on two BOM lines takes the later line.
  TextIndex refs(ctx.components.size());
  std::vector<const models::Component*> bom;
  for (const auto& c : ctx.components) {
    // Numbers are handed out densely from 0, so a new reference's number is the index that
    // push_back just filled. A repeated reference only overwrites its entry. The stored pointers
    // refer into the context, which outlives them.
    const auto [number, added] = refs.insert(util::to_upper(c.reference));
    if (added) bom.push_back(&c);
    bom[number] = &c;
  }

  std::vector<Violation> found;
  for (const FMEAItem& item : ctx.fmea_items) {
    const std::string item_upper = util::to_upper(item.item);
    for (const auto& ref : item.linked_components) {
      const std::string ref_upper = util::to_upper(ref);
      const std::uint32_t number = refs.find(ref_upper);
      // A reference missing from the BOM is ORPHAN_FMEA's finding.
      if (number == TextIndex::NONE) continue;
      // An item text that is empty or just repeats the reference describes no part, so there is
      // nothing to compare.
      if (item.item.empty() || item_upper == ref_upper) continue;
      const models::Component& c = *bom[number];
      bool mentioned = false;
      // One hit on either the value or the part number is enough. With value "10k" the item "R1
      // 10K resistor" matches; with value "22k" and no part number it is reported.
      for (const std::string* field : {&c.value, &c.part_number}) {
        const std::string id = util::to_upper(*field);
        // An empty text would be found in any item, and a value equal to the reference would match
        // merely because the item names the component, so neither counts as a mention.
        if (!id.empty() && id != ref_upper &&
            item_upper.find(id) != std::string::npos)
          mentioned = true;
      }
      // Without a BOM value there is nothing to hold the item text to, even
      // when a part number exists.
      if (mentioned || c.value.empty()) continue;
      const std::string bom_text = c.part_number.empty()
                                       ? c.value
                                       : c.value + " (" + c.part_number + ")";
      found.push_back(finding(
          *this, "component", "value_mismatch", ref,
          ref + " " + EM_DASH + " BOM: " + bom_text +
              ", FMEA item: " + item.item,
          "Update FMEA rows for " + ref + " to reflect " + c.value,
          evidence("bom_value", c.value, "bom_part_number", c.part_number,
                   "fmea_item", item.item, "fmea_id", item.id)));
    }
  }
  return found;
}

OrphanFmeaRule::OrphanFmeaRule()
    : BaseRule("ORPHAN_FMEA", "consistency", Severity::WARNING,
               "FMEA references a component not present in BOM") {}

std::vector<Violation> OrphanFmeaRule::evaluate(const CheckContext& ctx) const {
  TextIndex bom(ctx.components.size());
  for (const auto& c : ctx.components) bom.insert(util::to_upper(c.reference));
  // Remembers the references already reported, so an unknown one is reported for the first row
  // that links it and not again, whatever its case in later rows.
  TextIndex seen;
  std::vector<Violation> found;
  for (const FMEAItem& item : ctx.fmea_items) {
    for (const auto& ref : item.linked_components) {
      const std::string ref_upper = util::to_upper(ref);
      // The order of the two tests matters: insert has a side effect and runs only for references
      // missing from the BOM. Its second result is false when the reference was seen before.
      if (bom.contains(ref_upper) || !seen.insert(ref_upper).second) continue;
      found.push_back(
          finding(*this, "fmea_row", "orphan_reference", ref,
                  "FMEA references component " + ref + " (in " + item.id +
                      ") but it is not in BOM",
                  "Remove or update FMEA entry " + item.id + " " + EM_DASH +
                      " component " + ref + " not found in BOM",
                  evidence("fmea_id", item.id, "fmea_item", item.item)));
    }
  }
  return found;
}

SeverityNoControlRule::SeverityNoControlRule()
    : BaseRule("SEVERITY_NO_CONTROL", "safety", Severity::WARNING,
               "High severity item with no detection control specified") {}

std::vector<Violation> SeverityNoControlRule::evaluate(
    const CheckContext& ctx) const {
  std::vector<Violation> found;
  for (const FMEAItem& item : ctx.fmea_items) {
    // The limit of 8 lies below the 9 of the safety check. A row with severity 9 and a blank
    // control is therefore reported by both rules, while one with severity 8 is reported by the
    // other only when it is flagged safety-relevant.
    if (item.severity < 8 || !is_blank(item.detection_control)) continue;
    found.push_back(
        finding(*this, "fmea_row", "no_detection_control", item.id,
                "FMEA " + item.id + ": Severity=" + number(item.severity) +
                    " but no detection control specified",
                "Add detection control for " + item.id +
                    " (failure mode: " + item.failure_mode + ")",
                evidence("fmea_id", item.id, "severity", item.severity,
                         "failure_mode", item.failure_mode, "detection_control",
                         item.detection_control)));
  }
  return found;
}

ConnectivityGapRule::ConnectivityGapRule()
    : BaseRule("CONNECTIVITY_GAP", "completeness", Severity::WARNING,
               "Connected component pair not covered in FMEA effect chain") {}

std::vector<Violation> ConnectivityGapRule::evaluate(
    const CheckContext& ctx) const {
  // Without connections no pair can be uncovered, so numbering the rows and building the automaton
  // are skipped.
  if (ctx.connections.empty()) return {};
  // The connections are passed along as a filter, so the set holds just the covered pairs that the
  // loop in report_uncovered can ask for.
  return report_uncovered(
      ctx.connections, build_covered_pairs(ctx.fmea_items, &ctx.connections));
}

// Expects covered to hold upper-cased references, because its lookups use upper-cased texts. Any
// set of pairs will do, with or without the filter by connections.
std::vector<Violation> ConnectivityGapRule::report_uncovered(
    const std::vector<models::Connection>& connections,
    const CoveredPairs& covered) const {
  CoveredPairs met;
  std::vector<Violation> found;
  for (const auto& conn : connections) {
    const std::string from = util::to_upper(conn.from_ref);
    const std::string to = util::to_upper(conn.to_ref);
    // Pairs are unordered and nets are not part of them: after R1 to U2 on one net, U2 to R1 or
    // the same pair on another net is skipped. The finding shows the direction, spelling and net
    // of the first connection. The pair is remembered before the coverage test, so covered pairs
    // are also looked up just once.
    if (met.contains(from, to)) continue;
    met.add(from, to);
    if (covered.contains(from, to)) continue;
    const std::string link = conn.from_ref + ARROW + conn.to_ref;
    found.push_back(
        finding(*this, "connection", "uncovered_connection", link,
                link + " (net: " + conn.net_name + ") " + EM_DASH +
                    " FMEA effect chain does not cover this connection",
                "Review effect chain: " + conn.from_ref + " output " + ARROW +
                    " " + conn.to_ref + " via " + conn.net_name,
                evidence("from_ref", conn.from_ref, "to_ref", conn.to_ref,
                         "net_name", conn.net_name)));
  }
  return found;
}

SafetyNoTestRule::SafetyNoTestRule()
    : BaseRule("SAFETY_NO_TEST", "safety", Severity::ERROR,
               "Safety-relevant FMEA item with no detection control") {}

std::vector<Violation> SafetyNoTestRule::evaluate(const CheckContext& ctx) const {
  std::vector<Violation> found;
  for (const FMEAItem& item : ctx.fmea_items) {
    // Severity 9 or 10 makes a row safety-relevant even when its flag is off. The evidence then
    // also says true, as it records the outcome of this test and not the flag.
    const bool safety_relevant = item.safety_relevant || item.severity >= 9;
    if (!safety_relevant || !is_blank(item.detection_control)) continue;
    found.push_back(finding(
        *this, "fmea_row", "safety_no_detection", item.id,
        "Safety-relevant FMEA " + item.id + ": Severity=" +
            number(item.severity) + " but no detection control " + EM_DASH +
            " requires verification test",
        "Add detection control / verification test for safety-relevant "
        "item " +
            item.id + " (failure mode: " + item.failure_mode + ")",
        evidence("fmea_id", item.id, "severity", item.severity, "failure_mode",
                 item.failure_mode, "safety_relevant", true)));
  }
  return found;
}

// The tests run from the highest priority down and the first match wins, so each later line sees
// only what the earlier ones let through. S=9, O=4, D=1 gives H at the first line. S=9, O=1, D=6
// misses all three H lines, the last because O is below 2, and gives M through D at least 6. S=4,
// O=10, D=4 gives L, since S is below 5 and D is below 5. Reordering the lines would change
// results.
std::string derive_ap(long long s, long long o, long long d) {
  if (s >= 9 && (o >= 4 || d >= 7)) return "H";
  if (s >= 7 && o >= 6 && d >= 5) return "H";
  if (s >= 9 && o >= 2 && d >= 5) return "H";
  if (s >= 5 && (o >= 4 || d >= 6)) return "M";
  if (s >= 7 && (o >= 3 || d >= 4)) return "M";
  if (s >= 3 && o >= 5 && d >= 5) return "M";
  return "L";
}

SodInconsistencyRule::SodInconsistencyRule()
    : BaseRule("SOD_INCONSISTENCY", "consistency", Severity::WARNING,
               "S/O/D values inconsistent with assigned AP rating") {}

std::vector<Violation> SodInconsistencyRule::evaluate(
    const CheckContext& ctx) const {
  std::vector<Violation> found;
  for (const FMEAItem& item : ctx.fmea_items) {
    const std::string recorded = util::to_upper(util::trim_view(item.ap));
    // A blank or unknown rating cannot be compared, so the row is left out. Case and surrounding
    // spaces do not matter: " h " counts as H.
    if (recorded != "H" && recorded != "M" && recorded != "L") continue;
    // For S=9, O=4, D=1 the derived H ranks 3. A recorded L ranks 1, a difference of 2, and is
    // reported; a recorded M ranks 2 and is not.
    const std::string derived =
        derive_ap(item.severity, item.occurrence, item.detection);
    // Only H derived against L recorded: one step apart is a judgement
    // call, and a priority above the derived one is always acceptable.
    if (ap_rank(derived) - ap_rank(recorded) < 2) continue;
    found.push_back(finding(
        *this, "fmea_row", "ap_inconsistency", item.id,
        "FMEA " + item.id + ": AP=" + recorded +
            " but S=" + number(item.severity) + "/O=" + number(item.occurrence) +
            "/D=" + number(item.detection) + " suggests AP=" + derived,
        "Review AP rating for " + item.id + " " + EM_DASH +
            " S/O/D values suggest higher priority (" + derived + ")",
        evidence("fmea_id", item.id, "severity", item.severity, "occurrence",
                 item.occurrence, "detection", item.detection, "recorded_ap",
                 recorded, "derived_ap", derived)));
  }
  return found;
}

MissingCauseRule::MissingCauseRule()
    : BaseRule("MISSING_CAUSE", "completeness", Severity::WARNING,
               "Failure mode has no failure cause documented") {}

std::vector<Violation> MissingCauseRule::evaluate(const CheckContext& ctx) const {
  std::vector<Violation> found;
  for (const FMEAItem& item : ctx.fmea_items) {
    // A row without a failure mode has nothing that needs a cause, so it is skipped however empty
    // its cause is.
    if (is_blank(item.failure_mode) || !is_blank(item.failure_cause)) continue;
    found.push_back(
        finding(*this, "fmea_row", "no_failure_cause", item.id,
                "FMEA " + item.id + ": failure mode '" + item.failure_mode +
                    "' has no failure cause documented",
                "Add failure cause for " + item.id + " " + EM_DASH +
                    " required for effective prevention/detection controls",
                evidence("fmea_id", item.id, "failure_mode", item.failure_mode,
                         "item", item.item)));
  }
  return found;
}

DuplicateFailureModeRule::DuplicateFailureModeRule()
    : BaseRule("DUPLICATE_FAILURE_MODE", "consistency", Severity::WARNING,
               "Same failure mode text appears multiple times for the same "
               "item") {}

namespace {

// Rows of one (item key, mode key), in row order.
struct ModeGroup {
  std::uint32_t item_number = 0;
  std::string item_key;
  std::string mode_key;
  std::vector<std::size_t> rows;
};

// Groups in the order their item key first appears and, within one item
// key, the order their mode key first appears. Rows that share one merged
// failure-mode cell are one failure mode with several causes: only the first
// of them joins the group.
std::vector<ModeGroup> group_failure_modes(const std::vector<FMEAItem>& items) {
  // Three separate numberings: items for the final sort, pairs of item and mode for the groups,
  // and merged cells already counted within a group.
  TextIndex item_keys;
  // Both keys in one text; the length in front keeps the split unambiguous.
  TextIndex pair_keys(items.size());
  TextIndex merged_modes;
  std::vector<ModeGroup> groups;
  for (std::size_t row = 0; row < items.size(); ++row) {
    std::string item_key = util::to_upper(util::trim_view(items[row].item));
    std::string mode_key =
        util::to_upper(util::trim_view(items[row].failure_mode));
    // Rows lacking an item or a failure mode are left out; otherwise all blank rows would look
    // like duplicates of each other.
    if (item_key.empty() || mode_key.empty()) continue;
    // The item "AB" with mode "C" becomes "2:ABC" and the item "A" with mode "BC" becomes "1:ABC",
    // so they stay apart. Pair numbers are dense, which lets group serve as the index into groups;
    // each new pair must therefore append exactly one group.
    const auto [group, added] = pair_keys.insert(
        std::to_string(item_key.size()) + ":" + item_key + mode_key);
    if (added)
      groups.push_back({.item_number = item_keys.insert(item_key).first,
                        .item_key = std::move(item_key),
                        .mode_key = std::move(mode_key)});
    // The group number is part of the key, so the same cell range met in another group is counted
    // afresh there. Rows without a range are never treated as merged and always join.
    const std::string& range = items[row].failure_mode_range;
    if (!range.empty() &&
        !merged_modes.insert(std::to_string(group) + ":" + range).second)
      continue;
    groups[group].rows.push_back(row);
  }
  // Item numbers are 0, 1, 2, ... in order of first sight: a counting sort
  // by item number keeps the mode order within each item.
  std::vector<std::size_t> start(item_keys.size() + 1, 0);
  // Counts are stored one place to the right, so after summing, start[n] is the first position for
  // item n. Groups with item numbers 0, 1, 0 give the counts 0, 2, 1 and the sums 0, 2, 3; the
  // groups then land at positions 0, 2 and 1.
  for (const ModeGroup& g : groups) ++start[g.item_number + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<ModeGroup> ordered(groups.size());
  // Each placement advances its item's position, so groups of one item keep their order. The
  // groups are moved out, and the old list is not used afterwards.
  for (ModeGroup& g : groups) ordered[start[g.item_number]++] = std::move(g);
  return ordered;
}

}  // namespace

std::vector<Violation> DuplicateFailureModeRule::evaluate(
    const CheckContext& ctx) const {
  std::vector<Violation> found;
  // One id is reported once even when rows repeat it across groups.
  TextIndex reported;
  for (const ModeGroup& group : group_failure_modes(ctx.fmea_items)) {
    // A single row is no duplicate. Rows folded into one merged cell count as one here.
    if (group.rows.size() < 2) continue;
    const std::string& first_id = ctx.fmea_items[group.rows.front()].id;
    // The shortened texts are for the message only; the evidence carries the full keys.
    const std::string mode = util::truncate_chars(group.mode_key, 50);
    const std::string item = util::truncate_chars(group.item_key, 40);
    // Starts at 1 because the first row is the original that the others are compared with. Three
    // rows give up to two findings, and each has a duplicate_count of 3, the original included.
    for (std::size_t i = 1; i < group.rows.size(); ++i) {
      const std::string& dup_id = ctx.fmea_items[group.rows[i]].id;
      if (!reported.insert(dup_id).second) continue;
      found.push_back(finding(
          *this, "fmea_row", "duplicate_failure_mode", dup_id,
          "FMEA " + dup_id + ": duplicate failure mode '" + mode + "' " +
              EM_DASH + " same as " + first_id + " for item '" + item + "'",
          "Review " + dup_id + " " + EM_DASH + " merge with " + first_id +
              " or differentiate the failure mode description",
          evidence("fmea_id", dup_id, "original_id", first_id, "failure_mode",
                   group.mode_key, "item", group.item_key, "duplicate_count",
                   static_cast<long long>(group.rows.size()))));
    }
  }
  return found;
}

}  // namespace tarven::rules
