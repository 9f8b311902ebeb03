#pragma once

// The waiver operations for one project: checks the caller's arguments,
// frames every creation and revocation with an attempt and a success audit
// event, and answers the flat maps of the API (the record's entity_id under
// "entity" and its status under "state").

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/project_scope.h"
#include "util/errors.h"
#include "util/json.h"
#include "util/time.h"
#include "waiver/store.h"

namespace tarven::app {

struct CreateWaiverArgs {
  std::string check_id;
  std::optional<std::string> entity_id;
  std::string approved_by;
  std::string rationale;
  std::optional<std::string> expires_at;
  std::string scope = "entity";
  std::optional<std::string> baseline_id;
};

// No waiver file of that id.
struct WaiverNotFound : NotFoundError {
  using NotFoundError::NotFoundError;
};

class WaiverService {
 public:
  // Touches nothing on disk; the first operation that needs the waivers
  // creates the project's state folder when it is missing.
  explicit WaiverService(std::filesystem::path project_root,
                         util::Clock clock = util::system_clock());

  // The active waivers as a JSON array of maps, in the store's order.
  // Waivers whose expiry has passed are marked expired on disk.
  Json list_waivers(const std::optional<std::string>& baseline_id = {});

  // Every waiver whatever its status, as the maps of list_waivers, in the
  // store's order; overdue ones are marked expired on disk first.
  Json list_all_waivers();

  // The waiver files the latest listing passed over.
  const std::vector<util::SkippedRecord>& skipped_records() const {
    return waivers_.skipped_records();
  }

  // The new waiver's map. Throws InvalidValueError "check_id and
  // approved_by are required", and ApprovalRefused for an approver off the
  // project's roster, before anything is logged; after the attempt
  // event the store's WaiverValidationError or InvalidValueError (scope)
  // pass through unchanged.
  Json create_waiver(const CreateWaiverArgs& args);

  // Any waiver whatever its status; nothing when the store has none.
  std::optional<Json> get_waiver(const std::string& waiver_id);

  // The revoked waiver's map. Throws NotFoundError "Waiver not found: {id}"
  // after the attempt event.
  Json revoke_waiver(const std::string& waiver_id, const std::string& revoked_by,
                     const std::string& reason = "");

  // Records the entity's evidence as it is in the inputs now as what the
  // waiver stands on, framed by "waiver.reconfirm_evidence" events under the
  // confirmer. Throws ApprovalRefused off the roster, WaiverNotFound, and
  // std::invalid_argument for a waiver of no single entity or inputs that
  // cannot be read, all before anything is logged.
  Json reconfirm_evidence(const std::string& waiver_id,
                          const std::string& confirmed_by);

  // Audit events "waiver.{action}.attempt" and "waiver.{action}.success".
  // The attempt's actor is the context's non-empty approved_by, else its
  // revoked_by, else "unknown"; the success's actor is the context's
  // approved_by, else "system". A file-system failure of the audit write is
  // logged as a warning and the operation goes on.
  void _pre_action_hook(const std::string& action, const Json& context);
  void _post_action_hook(const std::string& action, const Json& context);

 private:
  // The waiver store, once the state folder exists.
  waiver::WaiverStore& _waivers();

  ProjectScope scope_;
  waiver::WaiverStore waivers_;
};

}  // namespace tarven::app
