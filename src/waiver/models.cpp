/*
 * Converts waiver records to and from their JSON form and answers what is asked of one record:
 * whether it still applies, whether it covers a violation and whether it may be saved. from_dict
 * reads the texts through the two read helpers, maps scope and status through the tables and ends
 * in make_waiver; to_dict goes the other way. Loading does not validate: validate_waiver is a
 * separate call, so a record it would refuse can still be read. No state is shared between calls.
 */
#include "waiver/models.h"

#include <utility>

#include "util/ids.h"
#include "util/text.h"

namespace tarven::waiver {
namespace {

// to_string and parse_scope both read this table, so a text written by to_dict is found again by
// from_dict. The texts stand in stored files: changing one makes from_dict refuse each file that
// still holds the old text.
constexpr std::pair<WaiverScope, std::string_view> SCOPE_TEXTS[] = {
    {WaiverScope::ENTITY, "entity"},
    {WaiverScope::PROJECT, "project"},
    {WaiverScope::BASELINE, "baseline"}};
constexpr std::pair<WaiverStatus, std::string_view> STATUS_TEXTS[] = {
    {WaiverStatus::ACTIVE, "active"},
    {WaiverStatus::EXPIRED, "expired"},
    {WaiverStatus::REVOKED, "revoked"}};

bool is_blank(std::string_view text) { return util::trim(text).empty(); }

// A value that is set but empty counts as absent, so expiry, matches_violation and validate_waiver
// treat an empty text like null.
bool has_text(const std::optional<std::string>& value) {
  return value.has_value() && !value->empty();
}

Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A missing or null key reads as the fallback; any other non-text value
// means the file holds no waiver.
std::string read_text(const Json& map, const char* key,
                      std::string fallback = "") {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  if (!it->is_string())
    throw WaiverFormatError(std::string("Waiver key '") + key +
                            "' must be a string");
  return it->get<std::string>();
}

// Null is tested before read_text is called, because read_text would turn it into an empty string
// and to_dict could no longer write it back as null. The type check is left to read_text.
std::optional<std::string> read_optional_text(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  return read_text(map, key);
}

}  // namespace

std::string to_string(WaiverScope scope) {
  for (const auto& [member, text] : SCOPE_TEXTS)
    if (member == scope) return std::string(text);
  // Reached only by a value without a row in the table: a new member left out there would be saved
  // as "entity" and read back as ENTITY.
  return "entity";
}

std::string to_string(WaiverStatus status) {
  for (const auto& [member, text] : STATUS_TEXTS)
    if (member == status) return std::string(text);
  return "active";
}

std::optional<WaiverScope> parse_scope(std::string_view text) {
  for (const auto& [member, value] : SCOPE_TEXTS)
    if (value == text) return member;
  return std::nullopt;
}

std::optional<WaiverStatus> parse_status(std::string_view text) {
  for (const auto& [member, value] : STATUS_TEXTS)
    if (value == text) return member;
  return std::nullopt;
}

std::string WaiverValidationWarning::text() const {
  return "[" + code + "] " + message;
}

// The date stays a text and is parsed on each call, so to_dict writes back exactly what was read,
// even when it does not parse.
std::optional<util::TimePoint> Waiver::expiry() const {
  if (!has_text(expires_at)) return std::nullopt;
  const auto parsed = util::parse_iso8601(*expires_at);
  if (!parsed) return std::nullopt;
  return parsed->time;
}

bool Waiver::is_active(util::TimePoint now) const {
  // The stored status wins over the date: an EXPIRED or REVOKED waiver stays inactive even if its
  // expiry lies ahead.
  if (status != WaiverStatus::ACTIVE) return false;
  const auto until = expiry();
  return !until || *until > now;
}

bool Waiver::matches_violation(
    std::string_view violation_check_id,
    const std::optional<std::string>& violation_entity_id,
    const std::optional<std::string>& current_baseline_id) const {
  if (check_id != violation_check_id) return false;
  switch (scope) {
    case WaiverScope::ENTITY:
      // Only two differing texts rule out a match. A waiver for U1 does not cover a violation on
      // U2, but it covers one that names no entity, and a waiver without an entity covers both.
      return !(has_text(entity_id) && has_text(violation_entity_id) &&
               *entity_id != *violation_entity_id);
    case WaiverScope::BASELINE:
      return !(has_text(baseline_id) && has_text(current_baseline_id) &&
               *baseline_id != *current_baseline_id);
    case WaiverScope::PROJECT:
      return true;
  }
  return true;
}

// A new field needs a line here and in from_dict. The store rewrites whole files from this form,
// so a key known to only one side would be lost.
Json Waiver::to_dict() const {
  Json map = Json::object();
  map["waiver_id"] = waiver_id;
  map["check_id"] = check_id;
  map["entity_id"] = optional_json(entity_id);
  map["rationale"] = rationale;
  map["approved_by"] = approved_by;
  map["created_at"] = created_at;
  map["expires_at"] = optional_json(expires_at);
  map["scope"] = to_string(scope);
  map["status"] = to_string(status);
  map["baseline_id"] = optional_json(baseline_id);
  if (evidence_digest) map["evidence_digest"] = *evidence_digest;
  if (evidence_confirmed_by)
    map["evidence_confirmed_by"] = *evidence_confirmed_by;
  if (evidence_confirmed_at)
    map["evidence_confirmed_at"] = *evidence_confirmed_at;
  return map;
}

Waiver Waiver::from_dict(const Json& map, const util::Clock& clock) {
  if (!map.is_object())
    throw WaiverFormatError("Waiver record must be a JSON object");
  Waiver waiver{.waiver_id = read_text(map, "waiver_id"),
                .check_id = read_text(map, "check_id"),
                .entity_id = read_optional_text(map, "entity_id"),
                .rationale = read_text(map, "rationale"),
                .approved_by = read_text(map, "approved_by"),
                .created_at = read_text(map, "created_at"),
                .expires_at = read_optional_text(map, "expires_at"),
                .baseline_id = read_optional_text(map, "baseline_id"),
                .evidence_digest = read_optional_text(map, "evidence_digest"),
                .evidence_confirmed_by =
                    read_optional_text(map, "evidence_confirmed_by"),
                .evidence_confirmed_at =
                    read_optional_text(map, "evidence_confirmed_at")};
  // A missing or null key takes the default, while a text without a table row is an error. Scope
  // is tested first, so a file with both values wrong reports the scope.
  const std::string scope = read_text(map, "scope", "entity");
  const std::string status = read_text(map, "status", "active");
  const auto parsed_scope = parse_scope(scope);
  if (!parsed_scope) throw WaiverFormatError("Unknown waiver scope: " + scope);
  const auto parsed_status = parse_status(status);
  if (!parsed_status)
    throw WaiverFormatError("Unknown waiver status: " + status);
  waiver.scope = *parsed_scope;
  waiver.status = *parsed_status;
  // A record without a creation time gets the current time on each load; that time lasts only if
  // the record is written back.
  return make_waiver(std::move(waiver), clock);
}

Waiver make_waiver(Waiver waiver, const util::Clock& clock) {
  if (waiver.created_at.empty()) waiver.created_at = util::now_iso(clock);
  return waiver;
}

std::vector<WaiverValidationWarning> validate_waiver(const Waiver& waiver) {
  if (waiver.waiver_id.empty())
    throw WaiverValidationError("waiver_id is required");
  if (waiver.check_id.empty())
    throw WaiverValidationError("check_id is required");
  // Whitespace alone counts as no answer for the approver and the rationale, hence is_blank and
  // not empty().
  if (is_blank(waiver.approved_by))
    throw WaiverValidationError(
        "approved_by is required (who approved this waiver?)");
  if (is_blank(waiver.rationale))
    throw WaiverValidationError(
        "rationale is required (why is this violation acceptable?)");

  std::vector<WaiverValidationWarning> warnings;
  // What follows is advice and never throws. A PROJECT waiver with an entity but no date gets both
  // warnings, PROJECT_NO_EXPIRY first.
  if (waiver.scope != WaiverScope::PROJECT) return warnings;
  if (!has_text(waiver.expires_at))
    warnings.push_back(
        {"PROJECT_NO_EXPIRY",
         "PROJECT scope waiver without expires_at is dangerous. Consider "
         "setting an expiration date to limit blast radius."});
  if (has_text(waiver.entity_id))
    warnings.push_back(
        {"PROJECT_WITH_ENTITY",
         "PROJECT scope waiver has entity_id set. PROJECT scope applies to "
         "all entities; entity_id is ignored."});
  return warnings;
}

std::string generate_waiver_id(const std::vector<std::string>& existing_ids,
                               const util::Clock& clock) {
  // Only the year comes from the clock. The number depends on existing_ids, so the caller must
  // pass the identifiers in use.
  return util::next_yearly_id("W", util::utc_parts(clock()).year, existing_ids);
}

}  // namespace tarven::waiver
