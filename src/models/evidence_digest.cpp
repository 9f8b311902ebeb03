/*
 * Finds the input rows that name an entity and hashes them into one digest. The constructor walks
 * the three input lists once and files row positions, not copies, under upper-cased names; digest
 * looks the entity up in each index, serialises the rows found and hashes the text. Because only
 * positions and references are kept, the three vectors must outlive the index and stay unchanged
 * while it is in use.
 */
#include "models/evidence_digest.h"

#include <algorithm>

#include "util/hash.h"
#include "util/json.h"
#include "util/text.h"

namespace tarven::models {
namespace {

constexpr std::string_view ARROW = "\u2192";

// The line feed keeps the two names apart: without it "R1" with "2C" and "R12" with "C" would
// share a key. The order of the names matters here; the constructor files both orders.
std::string pair_key(const std::string& a, const std::string& b) {
  return util::to_upper(a) + '\n' + util::to_upper(b);
}

// Comparing with the last position alone is enough because the constructor adds positions in
// ascending order, finishing one row before the next.
void add(std::unordered_map<std::string, std::vector<std::size_t>>& index,
         std::string key, std::size_t at) {
  auto& list = index[std::move(key)];
  // A row naming the entity twice is still one row of evidence.
  if (list.empty() || list.back() != at) list.push_back(at);
}

const std::vector<std::size_t>& rows_of(
    const std::unordered_map<std::string, std::vector<std::size_t>>& index,
    const std::string& key) {
  // Static, so that the reference returned for an unknown key stays valid after the call.
  static const std::vector<std::size_t> none;
  const auto it = index.find(key);
  return it == index.end() ? none : it->second;
}

// Fields are told apart by position only, so adding, dropping or moving one changes the digest of
// every entity with such a row. The component's id is not part of it.
Json component_json(const Component& c) {
  Json extra = Json::object();
  for (const auto& [name, value] : c.extra_fields) extra[name] = value;
  return Json::array({c.reference, c.value, c.category, c.part_number,
                      c.manufacturer, c.description, c.footprint, extra});
}

// failure_mode_range is left out, so a change of the merged range alone does not alter the digest.
Json fmea_json(const FMEAItem& f) {
  return Json::array({f.id, f.item, f.function, f.failure_mode,
                      f.failure_effect, f.failure_cause, f.severity,
                      f.occurrence, f.detection, f.ap, f.prevention_control,
                      f.detection_control, f.linked_components,
                      f.safety_relevant, f.requirement_ids});
}

Json connection_json(const Connection& c) {
  return Json::array({c.from_ref, c.to_ref, c.net_name, c.pin_from, c.pin_to});
}

}  // namespace

EvidenceIndex::EvidenceIndex(const std::vector<Component>& components,
                             const std::vector<FMEAItem>& fmea_items,
                             const std::vector<Connection>& connections)
    : components_(components),
      fmea_items_(fmea_items),
      connections_(connections) {
  for (std::size_t i = 0; i < components.size(); ++i)
    add(components_by_ref_, util::to_upper(components[i].reference), i);
  for (std::size_t i = 0; i < fmea_items.size(); ++i) {
    add(rows_by_name_, util::to_upper(fmea_items[i].id), i);
    for (const std::string& ref : fmea_items[i].linked_components)
      add(rows_by_name_, util::to_upper(ref), i);
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    add(connections_by_pair_,
        pair_key(connections[i].from_ref, connections[i].to_ref), i);
    // A connection from a part to itself gives the same key twice; add then keeps its position
    // once.
    add(connections_by_pair_,
        pair_key(connections[i].to_ref, connections[i].from_ref), i);
  }
}

std::string EvidenceIndex::digest(const std::string& entity_id) const {
  const std::string key = util::to_upper(entity_id);
  Json bom = Json::array();
  for (std::size_t i : rows_of(components_by_ref_, key))
    bom.push_back(component_json(components_[i]));
  Json fmea = Json::array();
  for (std::size_t i : rows_of(rows_by_name_, key))
    fmea.push_back(fmea_json(fmea_items_[i]));
  Json nets = Json::array();
  // The arrow takes several bytes, hence ARROW.size() and not 1. In UTF-8 it takes three: "R1→C2"
  // has it at 2, so the names are bytes 0-1 and those from 5 on.
  if (const auto arrow = entity_id.find(ARROW); arrow != std::string::npos)
    for (std::size_t i :
         rows_of(connections_by_pair_,
                 pair_key(entity_id.substr(0, arrow),
                          entity_id.substr(arrow + ARROW.size()))))
      nets.push_back(connection_json(connections_[i]));
  // The three lists keep their places even when empty, so an entity nothing names hashes
  // "[[],[],[]]".
  const Json evidence = Json::array({bom, fmea, nets});
  // The replace handler substitutes invalid UTF-8 in an input text, where the default handler
  // would throw.
  return util::sha256_hex(
      evidence.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tarven::models
