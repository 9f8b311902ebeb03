#pragma once

// Verification of a project's audit log as the CLI and the API answer it:
// the hash chain, and the heads that filed runs recorded, so that a log cut
// short or chained anew from the start does not verify.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "governance/audit.h"

namespace tarven::app {

struct AuditVerification {
  bool valid = true;
  // The events a read of the log yields.
  long long total_events = 0;
  // The chain's errors, then one per recorded head the log no longer holds.
  std::vector<std::string> errors;
  // Runs whose recorded head was checked.
  long long anchored_runs = 0;
  // The log's last readable event; nothing for an empty log.
  std::optional<governance::AuditHead> head;
};

// Reads the log and the run index once each; creates nothing. A run index
// that cannot be read is an error of the verification (the heads could not
// be checked). Throws when the log itself cannot be read.
AuditVerification verify_audit_log(const std::filesystem::path& project_root);

}  // namespace tarven::app
