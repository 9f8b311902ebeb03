#pragma once

// The nine consistency checks between BOM, design FMEA and schematic
// connectivity. Each states facts only; scoring and verdicts come later.
// Comparisons upper-case with the full Unicode mappings, and containment is
// plain substring containment of the upper-cased texts (R1 is contained in
// R10).

#include <string>
#include <vector>

#include "rules/base.h"
#include "rules/effect_chain.h"

namespace tarven::rules {

// Every BOM component must be named by some FMEA row: by a linked component
// or by an item text equal to its reference.
class CoverageGapRule : public BaseRule {
 public:
  CoverageGapRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;
};

// An FMEA row's item text must mention the BOM value or part number of each
// component it links; one finding per failing (row, link) pair.
class ComponentMismatchRule : public BaseRule {
 public:
  ComponentMismatchRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;
};

// Every component an FMEA row links must be in the BOM; each missing
// reference is reported once, at its first occurrence.
class OrphanFmeaRule : public BaseRule {
 public:
  OrphanFmeaRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;
};

// Rows of severity 8 or more need a detection control.
class SeverityNoControlRule : public BaseRule {
 public:
  SeverityNoControlRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;
};

// Every directly connected component pair must appear together in the FMEA
// (build_covered_pairs); each unordered pair is reported at most once, with
// the net and orientation of its first connection.
class ConnectivityGapRule : public BaseRule {
 public:
  ConnectivityGapRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;

  // The findings for connections against pairs already known to be covered;
  // evaluate passes build_covered_pairs of the context's FMEA.
  std::vector<models::Violation> report_uncovered(
      const std::vector<models::Connection>& connections,
      const CoveredPairs& covered) const;
};

// Safety-relevant rows (flagged, or severity 9 or more) need a detection
// control.
class SafetyNoTestRule : public BaseRule {
 public:
  SafetyNoTestRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;
};

// A recorded action priority of L where the ratings derive H. Rows whose AP
// is not H, M or L (after trimming and upper-casing) are passed over.
class SodInconsistencyRule : public BaseRule {
 public:
  SodInconsistencyRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;
};

// A failure mode without a failure cause.
class MissingCauseRule : public BaseRule {
 public:
  MissingCauseRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;
};

// The same failure mode listed twice for one item (both compared trimmed and
// upper-cased); every row after the first of its group is reported once.
class DuplicateFailureModeRule : public BaseRule {
 public:
  DuplicateFailureModeRule();
  std::vector<models::Violation> evaluate(const CheckContext& ctx) const override;
};

// The action priority "H", "M" or "L" that severity, occurrence and
// detection suggest: a simplified approximation of the AIAG & VDA action
// priority table, not the handbook table itself.
std::string derive_ap(long long severity, long long occurrence,
                      long long detection);

}  // namespace tarven::rules
