#pragma once

// Reads a project's audit log back as "action | actor | context" lines, so
// that service tests can compare the whole sequence of events at once.

#include <filesystem>
#include <string>
#include <vector>

#include "governance/audit.h"
#include "util/json_io.h"

namespace tarven::testing {

inline std::vector<std::string> audit_lines(
    const std::filesystem::path& project_root) {
  std::vector<std::string> lines;
  for (const auto& event : governance::AuditLogger(project_root).read_all())
    lines.push_back(event.action + " | " + event.actor + " | " +
                    util::render_compact(event.context));
  return lines;
}

}  // namespace tarven::testing
