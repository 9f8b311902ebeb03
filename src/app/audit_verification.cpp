/*
 * Reads the audit log once, checks its hash chain, then checks the same events against the heads
 * recorded in the run index. Errors from every stage gather in one list, which decides the
 * verdict.
 */
#include "app/audit_verification.h"

#include "state/store.h"

namespace tarven::app {

AuditVerification verify_audit_log(const std::filesystem::path& project_root) {
  const governance::AuditLogger audit(project_root);
  const std::vector<governance::AuditEvent> events = audit.read_all();
  governance::ChainVerification chain = governance::verify_events(events);
  AuditVerification out{.total_events = static_cast<long long>(events.size()),
                        .errors = std::move(chain.errors)};
  if (!events.empty()) out.head = governance::head_of(events.back());
  std::vector<governance::RecordedHead> heads;
  try {
    state::StateStore store(project_root);
    // A run whose recorded head does not parse is passed over, so it is missing from anchored_runs
    // and adds no error.
    for (const auto& [run_id, record] : store.load_manifest().runs)
      if (auto head = governance::AuditHead::from_dict(record.audit_head))
        heads.push_back({.recorded_by = run_id, .head = std::move(*head)});
  } catch (const state::StateStoreError& e) {
    out.errors.push_back(std::string("Recorded audit heads not checked: ") +
                         e.what());
  }
  out.anchored_runs = static_cast<long long>(heads.size());
  for (std::string& error : governance::check_recorded_heads(events, heads))
    out.errors.push_back(std::move(error));
  // Set last, once every stage has had its chance to add errors.
  out.valid = out.errors.empty();
  return out;
}

}  // namespace tarven::app
