#pragma once

// Keeps one JSON file per waiver in the project's waivers folder
// (.tarven/waivers/<waiver_id>.json). Records are never deleted: expiry and
// revocation rewrite the record's status. Every query reads every file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/canonical.h"
#include "util/ids.h"
#include "util/time.h"
#include "waiver/models.h"

namespace tarven::waiver {

// Arguments of WaiverStore::create; check_id, rationale and approved_by are
// required. An empty waiver_id asks for a new identifier.
struct NewWaiver {
  std::string check_id;
  std::optional<std::string> entity_id;
  std::string rationale;
  std::string approved_by;
  std::optional<std::string> expires_at;
  std::string scope = "entity";
  std::optional<std::string> baseline_id;
  std::optional<std::string> waiver_id;
  std::optional<std::string> evidence_digest;
};

struct ActiveWaiverQuery {
  // Leaves out BASELINE waivers limited to another baseline.
  std::optional<std::string> baseline_id;
  // Marks waivers whose expiry has passed as expired on disk.
  bool auto_expire = true;
};

// Waiver identifiers of match_violations, each list sorted.
struct WaiverMatch {
  std::vector<std::string> matched;
  std::vector<std::string> unmatched;
  std::vector<std::string> expired;
  bool operator==(const WaiverMatch&) const = default;
};

class WaiverStore {
 public:
  // Touches nothing on disk. Callers pass the state folder joined with
  // "waivers"; the clock stamps new records, numbers them and decides expiry.
  explicit WaiverStore(std::filesystem::path waivers_dir,
                       util::Clock clock = util::system_clock());

  const std::filesystem::path& waivers_dir() const { return waivers_dir_; }

  // Creates the folder and its missing parents.
  void init() const;

  // Validates (WaiverValidationError; warnings are dropped), then writes
  // <waiver_id>.json over any existing file and returns its path. Throws
  // std::invalid_argument for an identifier that cannot be a file name.
  std::filesystem::path save(Waiver waiver) const;

  // Builds, saves and returns a new active waiver. Throws
  // InvalidValueError for an unknown scope or for an explicit identifier
  // that is already taken, WaiverValidationError for a refused waiver;
  // nothing is written then.
  Waiver create(const NewWaiver& args) const;

  // Nothing when the file is missing, unreadable, not JSON or no waiver.
  std::optional<Waiver> get(const std::string& waiver_id) const;

  // Every readable waiver in ascending file-name order; empty without folder.
  // The files it passes over are kept for skipped_records().
  std::vector<Waiver> list_all() const;

  // The files the latest listing (list_all and every query built on it)
  // passed over, in file-name order.
  const std::vector<util::SkippedRecord>& skipped_records() const {
    return skipped_;
  }

  // The waivers that apply now, in list_all order. With auto-expiry a stored
  // waiver that fails validation makes this throw WaiverValidationError.
  std::vector<Waiver> get_active_waivers(
      const ActiveWaiverQuery& query = {}) const;

  // The waivers whose stored status is EXPIRED.
  std::vector<Waiver> get_expired_waivers() const;

  // Marks the waiver revoked (from any status), appends " [REVOKED: reason]"
  // to its rationale when a reason is given, and writes it without
  // validation. Nothing when there is no such waiver.
  std::optional<Waiver> revoke(const std::string& waiver_id,
                               const std::string& reason = "") const;

  // Records digest as the evidence the waiver now stands on, with who
  // re-confirmed it and the clock's time; nothing else changes. Nothing
  // when there is no such waiver.
  std::optional<Waiver> reconfirm_evidence(const std::string& waiver_id,
                                           const std::string& digest,
                                           const std::string& confirmed_by) const;

  // Active waivers (auto-expiry on) split into those covering at least one
  // violation and those covering none, plus every expired waiver.
  WaiverMatch match_violations(
      const std::vector<models::Violation>& violations,
      const std::optional<std::string>& baseline_id = {}) const;

 private:
  struct StoredWaiver {
    std::filesystem::path file;
    Waiver waiver;
  };
  // list_all with the file each waiver was read from.
  std::vector<StoredWaiver> _list_stored() const;
  std::filesystem::path _path_for(const std::string& waiver_id) const;
  std::vector<std::filesystem::path> _waiver_files() const;
  std::optional<Waiver> _read(
      const std::filesystem::path& file,
      std::vector<util::SkippedRecord>* skipped = nullptr) const;
  void _write(const std::filesystem::path& path, const Waiver& waiver) const;

  std::filesystem::path waivers_dir_;
  util::Clock clock_;
  mutable std::vector<util::SkippedRecord> skipped_;
};

}  // namespace tarven::waiver
