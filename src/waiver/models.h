#pragma once

// The waiver record: a named approver's accepted finding of one check, for one
// entity, a whole project or one baseline. Waivers never remove findings; the
// verdict composer uses the active ones to turn blocking violations into
// waived ones.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::waiver {

enum class WaiverScope { ENTITY, PROJECT, BASELINE };
enum class WaiverStatus { ACTIVE, EXPIRED, REVOKED };

// Value texts: "entity", "project", "baseline"; "active", "expired", "revoked".
std::string to_string(WaiverScope scope);
std::string to_string(WaiverStatus status);

// The member whose value text is exactly text; nothing otherwise.
std::optional<WaiverScope> parse_scope(std::string_view text);
std::optional<WaiverStatus> parse_status(std::string_view text);

// A waiver that must not be saved; what() is the message for the user.
struct WaiverValidationError : Error {
  using Error::Error;
};

// A file that exists but holds no waiver (top level not an object, a value
// of the wrong JSON type, or a scope or status outside the enumerations).
// Listings skip such files as they skip unreadable ones.
struct WaiverFormatError : Error {
  using Error::Error;
};

// A non-fatal finding of validation.
struct WaiverValidationWarning {
  std::string code;
  std::string message;
  // "[{code}] {message}"
  std::string text() const;
  bool operator==(const WaiverValidationWarning&) const = default;
};

struct Waiver {
  std::string waiver_id;
  std::string check_id;
  // Null means every entity of the check.
  std::optional<std::string> entity_id;
  std::string rationale;
  std::string approved_by;
  std::string created_at;
  // Null means no expiry.
  std::optional<std::string> expires_at;
  WaiverScope scope = WaiverScope::ENTITY;
  WaiverStatus status = WaiverStatus::ACTIVE;
  // The baseline a BASELINE waiver is limited to; null means every baseline.
  std::optional<std::string> baseline_id;
  // The digest of the waived finding's evidence (models::EvidenceIndex)
  // when it was approved or last re-confirmed; null for a waiver of every
  // entity, or one made before evidence was recorded. The three evidence
  // keys are written after the others, and only when set.
  std::optional<std::string> evidence_digest;
  // Who re-confirmed the waiver on changed evidence, and when; null until
  // someone does.
  std::optional<std::string> evidence_confirmed_by;
  std::optional<std::string> evidence_confirmed_at;

  // The parsed expires_at; nothing when it is null, empty or not a
  // date-time. A text without offset is read as UTC, a date alone as its
  // midnight UTC.
  std::optional<util::TimePoint> expiry() const;

  // True when the status is ACTIVE and the expiry, when it parses, lies
  // after now (an expiry equal to now has passed). An expiry that is not a
  // date-time never expires the waiver.
  bool is_active(util::TimePoint now = util::system_now()) const;

  // Whether this waiver covers a violation of that check and entity under
  // that current baseline. Status and expiry are not looked at.
  bool matches_violation(std::string_view check_id,
                         const std::optional<std::string>& entity_id = {},
                         const std::optional<std::string>& baseline_id = {}) const;

  // The file form: the ten keys in field order, enumerations as value
  // texts, then the evidence keys that are set.
  Json to_dict() const;

  // Every key optional, unknown keys ignored; an empty creation time becomes
  // the clock's time. Throws WaiverFormatError for a map that holds no waiver.
  static Waiver from_dict(const Json& map,
                          const util::Clock& clock = util::system_clock());

  bool operator==(const Waiver&) const = default;
};

// Fills an empty created_at with the clock's time, as every new record needs.
Waiver make_waiver(Waiver waiver,
                   const util::Clock& clock = util::system_clock());

// Throws WaiverValidationError (first failure wins) or returns the warnings,
// which only PROJECT waivers can have.
std::vector<WaiverValidationWarning> validate_waiver(const Waiver& waiver);

// The next free W-YYYY-NNN of the clock's UTC year.
std::string generate_waiver_id(const std::vector<std::string>& existing_ids,
                               const util::Clock& clock = util::system_clock());

}  // namespace tarven::waiver
