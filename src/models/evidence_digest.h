#pragma once

// The digest of what a finding was made from: the BOM rows, FMEA rows and
// schematic connections that name its entity. A waiver keeps it from when it
// was approved, so a later check can tell that the evidence it accepted has
// changed under it.

#include <string>
#include <unordered_map>
#include <vector>

#include "models/canonical.h"

namespace tarven::models {

// How every view flags a waiver whose evidence changed since approval.
inline constexpr const char* WAIVED_EVIDENCE_CHANGED =
    "waived evidence changed: re-confirm";

// The inputs of one check, indexed once by the upper-cased names an entity
// id can take: a component reference, an FMEA row id, a referenced
// component, or a connection "A→B" (either way round).
class EvidenceIndex {
 public:
  EvidenceIndex(const std::vector<Component>& components,
                const std::vector<FMEAItem>& fmea_items,
                const std::vector<Connection>& connections);

  // 64 hex digits of SHA-256 over the rows that name entity_id, in input
  // order: the BOM rows with that reference, the FMEA rows with that id or
  // linking that component, and the connections between the two parts of
  // "A→B". An entity nothing names has the digest of no rows.
  std::string digest(const std::string& entity_id) const;

 private:
  const std::vector<Component>& components_;
  const std::vector<FMEAItem>& fmea_items_;
  const std::vector<Connection>& connections_;
  std::unordered_map<std::string, std::vector<std::size_t>> components_by_ref_;
  std::unordered_map<std::string, std::vector<std::size_t>> rows_by_name_;
  std::unordered_map<std::string, std::vector<std::size_t>> connections_by_pair_;
};

}  // namespace tarven::models
