#pragma once

// The change of findings between two runs: new, resolved and persistent,
// matched by finding key alone. The delta is information for reviewers and
// never decides a verdict by itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/canonical.h"
#include "util/errors.h"
#include "util/json.h"

namespace tarven::delta {

enum class FindingDeltaType { NEW, RESOLVED, PERSISTENT };

// "new", "resolved", "persistent".
std::string to_string(FindingDeltaType value);

struct FindingDelta {
  FindingDeltaType delta_type = FindingDeltaType::NEW;
  std::optional<models::Violation> current;   // new and persistent
  std::optional<models::Violation> previous;  // resolved and persistent
  std::string finding_key;

  // delta_type, finding_key, then current and previous only when present.
  Json to_dict() const;
  bool operator==(const FindingDelta&) const = default;
};

struct DeltaResult {
  std::string base_run_id;
  std::string current_run_id;
  // Each list ascends by finding key (code-point order).
  std::vector<FindingDelta> new_findings;
  std::vector<FindingDelta> resolved_findings;
  std::vector<FindingDelta> persistent_findings;
  std::string schema_version;

  std::size_t improvement_count() const { return resolved_findings.size(); }
  std::size_t regression_count() const { return new_findings.size(); }
  std::size_t total_delta_count() const {
    return new_findings.size() + resolved_findings.size() +
           persistent_findings.size();
  }

  Json to_dict() const;
  bool operator==(const DeltaResult&) const = default;
};

// The run ids are only copied into the result.
struct DeltaRunIds {
  std::string base_run_id;
  std::string current_run_id;
};

// Classifies findings by key; when one run holds several violations with the
// same key, the last of them stands for the key.
DeltaResult compute_delta(const std::vector<models::Violation>& previous,
                          const std::vector<models::Violation>& current,
                          const DeltaRunIds& run_ids = {});

// A stored artifact whose violations cannot be read back.
struct ViolationExtractionError : Error {
  using Error::Error;
};

// The violations of a stored run artifact, in stored order; none when the
// artifact has no "violations" key. An unknown severity reads as warning, and
// a missing or empty stored key is computed from the fields. Throws
// ViolationExtractionError when the artifact or its "violations" is not of
// the stored shape (an element that is not an object, for instance).
std::vector<models::Violation> extract_violations_from_artifact(
    const Json& artifact);

}  // namespace tarven::delta
