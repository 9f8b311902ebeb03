#pragma once

// The sign-off operations for one project: makes sure the run has a stored
// artifact, normalises the decision or target state, frames every write with
// an attempt and a success audit event, and answers flat maps for the API.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/project_scope.h"
#include "signoff/store.h"
#include "util/json.h"
#include "util/time.h"
#include "waiver/store.h"

namespace tarven::app {

struct CreateSignoffArgs {
  std::string run_id;
  // approved, rejected or deferred in any case.
  std::string decision;
  std::string reviewer;
  std::string rationale;
  std::optional<std::vector<std::string>> waiver_refs;
  std::optional<std::vector<std::string>> conditions;
};

struct TransitionStateArgs {
  std::string run_id;
  // One of the six state values exactly ("locked", not "LOCKED").
  std::string to_state;
  std::string reviewer;
  std::string rationale;
  std::optional<std::vector<std::string>> waiver_refs;
  std::optional<std::vector<std::string>> conditions;
};

// One sign-off record as the status and the history tell it: signoff_id,
// decision, state, reviewer, timestamp.
Json signoff_summary(const signoff::SignoffRecord& record);

class SignoffService {
 public:
  // Touches nothing on disk; the first operation that needs the sign-off
  // records creates the project's state folder when it is missing.
  explicit SignoffService(std::filesystem::path project_root,
                          util::Clock clock = util::system_clock());

  // The new pending record: signoff_id, run_id, decision, state, reviewer,
  // timestamp. Throws NotFoundError "Run not found: {run_id}" or
  // InvalidValueError "Invalid decision: {decision}. Must be approved,
  // rejected, or deferred" before anything is logged, and ApprovalRefused,
  // also before, for a reviewer the governance keys do not allow. The record
  // keeps the run's input digests and, unless waiver_refs are given, the
  // waivers the run was decided with.
  Json create_signoff(const CreateSignoffArgs& args);

  // Every record of the project in file-name order, each with its rationale.
  Json list_signoffs();

  // The sign-off files the latest listing passed over.
  const std::vector<util::SkippedRecord>& skipped_records() const {
    return signoffs_.skipped_records();
  }

  // {"run_id", "status": "NONE" or "SIGNED", "signoff": null or the latest
  // record}. Throws NotFoundError "Run not found: {run_id}".
  Json get_signoff_status(const std::string& run_id);

  // The new record, as create_signoff answers. Throws NotFoundError "Run not
  // found: {run_id}" or InvalidValueError "Invalid state: {to_state}" before
  // anything is logged, and SignoffStateError for a refused move after the
  // attempt.
  Json transition_state(const TransitionStateArgs& args);

  // transition_state to "locked"; only an approved run can be locked.
  Json lock_approval(const std::string& run_id, const std::string& reviewer,
                     const std::string& rationale = "");

  // Audit events "signoff.{action}.attempt" (actor: the context's reviewer
  // when present, else "unknown") and "signoff.{action}.success" (the
  // context's reviewer when present, else "system"). A file-system failure
  // of the audit write is logged as a warning and the operation goes on.
  void _pre_action_hook(const std::string& action, const Json& context);
  void _post_action_hook(const std::string& action, const Json& context);

 private:
  // The sign-off store, once the state folder exists.
  signoff::SignoffStore& _signoffs();
  // The run's artifact; a run counts only with a stored, non-empty one.
  Json _require_run(const std::string& run_id);
  // The ids of the waivers the run was decided with, once reviewer may sign
  // it off: on the roster, and for an approval not the approver of a
  // waiver in force under the two-person rule. Throws ApprovalRefused.
  std::vector<std::string> _check_approval(const std::string& run_id,
                                           const std::string& reviewer,
                                           bool approving);

  ProjectScope scope_;
  signoff::SignoffStore signoffs_;
};

}  // namespace tarven::app
