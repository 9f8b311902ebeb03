#pragma once

// Shared helpers of the check tests: readable failure output for findings
// and a builder of the findings a check is expected to report.

#include <ostream>
#include <string>
#include <vector>

#include "models/canonical.h"
#include "rules/base.h"

namespace tarven::models {

inline void PrintTo(const Violation& v, std::ostream* os) {
  *os << "{" << v.check_id << " " << to_string(v.severity) << " "
      << v.entity_type << "/" << v.issue_code << " '" << v.entity_id
      << "' message='" << v.message << "' action='" << v.recommended_action
      << "' evidence=" << v.evidence.dump() << " key=" << v.finding_key << "}";
}

}  // namespace tarven::models

namespace tarven::rules::testing {

// The findings one check makes: check id, severity, entity type and issue
// code are the check's; the finding key follows from them.
struct Expect {
  const char* check_id;
  models::Severity severity;
  const char* entity_type;
  const char* issue_code;

  models::Violation operator()(std::string entity_id, std::string message,
                               std::string action, Json evidence) const {
    return models::make_violation({.check_id = check_id,
                                   .severity = severity,
                                   .entity_id = std::move(entity_id),
                                   .message = std::move(message),
                                   .recommended_action = std::move(action),
                                   .evidence = std::move(evidence),
                                   .entity_type = entity_type,
                                   .issue_code = issue_code});
  }
};

// One row of a check's table: a context and every finding it must give.
struct CheckCase {
  const char* name;
  CheckContext ctx;
  std::vector<models::Violation> expected;
};

}  // namespace tarven::rules::testing
