/*
 * Creates, lists and rewrites waiver records as JSON files in one folder. Reads go through _read,
 * which turns a file without a usable record into nothing, and writes end in _write. Listings rest
 * on _list_stored, which pairs each record with its file. Records are not cached, so a change made
 * by one call is seen by the next; the only member that const methods alter is skipped_. Asking
 * for the active waivers may write too, since by default it stores EXPIRED in records whose date
 * has passed.
 */
#include "waiver/store.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "util/errors.h"
#include "util/ids.h"
#include "util/json_io.h"
#include "util/log.h"
#include "util/state_folder.h"

namespace tarven::waiver {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_PREFIX = ".waiver_";

// A std::set iterates in ascending order without duplicates, so a plain copy gives the sorted
// lists WaiverMatch promises.
std::vector<std::string> sorted_ids(const std::set<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

}  // namespace

WaiverStore::WaiverStore(fs::path waivers_dir, util::Clock clock)
    : waivers_dir_(std::move(waivers_dir)), clock_(std::move(clock)) {}

void WaiverStore::init() const {
  util::require_store_folder(waivers_dir_);
  fs::create_directories(waivers_dir_);
}

fs::path WaiverStore::save(Waiver waiver) const {
  // Validation and the identifier test come before init, so a refused waiver leaves neither folder
  // nor file behind. The identifier must be tested before _path_for, which joins it into a path as
  // it stands.
  validate_waiver(waiver);
  if (!util::is_safe_record_id(waiver.waiver_id))
    throw std::invalid_argument("Invalid waiver_id: " + waiver.waiver_id);
  init();
  const fs::path path = _path_for(waiver.waiver_id);
  _write(path, make_waiver(std::move(waiver), clock_));
  return path;
}

Waiver WaiverStore::create(const NewWaiver& args) const {
  const auto scope = parse_scope(args.scope);
  if (!scope)
    throw InvalidValueError("Invalid scope: " + args.scope +
                            ". Must be 'entity', 'project', or 'baseline'.");

  std::string waiver_id = args.waiver_id.value_or("");
  if (waiver_id.empty()) {
    // Numbered past every waiver file name too, so that a file the listing
    // skips as unreadable is never replaced by a new waiver.
    std::vector<std::string> taken;
    // The identifier inside a file can differ from the file's name, so both count as taken: if
    // W-2030-004.json holds W-2030-007, neither is given out again.
    for (const Waiver& existing : list_all())
      taken.push_back(existing.waiver_id);
    for (const fs::path& file : _waiver_files())
      taken.push_back(file.stem().string());
    waiver_id = generate_waiver_id(taken, clock_);
  } else if (util::is_safe_record_id(waiver_id) &&
             fs::exists(_path_for(waiver_id))) {
    // An identifier that fails is_safe_record_id skips this test, so no path is built from it
    // here; save refuses it below.
    throw InvalidValueError("Waiver already exists: " + waiver_id);
  }

  // created_at is filled here and not left to save, which works on its own copy: the returned
  // waiver would otherwise lack the stored time.
  Waiver waiver = make_waiver({.waiver_id = waiver_id,
                               .check_id = args.check_id,
                               .entity_id = args.entity_id,
                               .rationale = args.rationale,
                               .approved_by = args.approved_by,
                               .expires_at = args.expires_at,
                               .scope = *scope,
                               .status = WaiverStatus::ACTIVE,
                               .baseline_id = args.baseline_id,
                               .evidence_digest = args.evidence_digest},
                              clock_);
  save(waiver);
  return waiver;
}

std::optional<Waiver> WaiverStore::get(const std::string& waiver_id) const {
  // A malformed identifier reads as no such waiver, not as an error. revoke and reconfirm_evidence
  // rely on this test before they build the path again for writing.
  if (!util::is_safe_record_id(waiver_id)) return std::nullopt;
  return _read(_path_for(waiver_id));
}

std::vector<Waiver> WaiverStore::list_all() const {
  std::vector<Waiver> waivers;
  for (StoredWaiver& stored : _list_stored())
    waivers.push_back(std::move(stored.waiver));
  return waivers;
}

std::vector<WaiverStore::StoredWaiver> WaiverStore::_list_stored() const {
  std::vector<StoredWaiver> waivers;
  std::vector<util::SkippedRecord> skipped;
  for (const fs::path& file : _waiver_files())
    if (auto waiver = _read(file, &skipped))
      waivers.push_back({file, std::move(*waiver)});
  // Replaced only after the whole pass, so a listing that throws midway leaves the previous list
  // in place.
  skipped_ = std::move(skipped);
  return waivers;
}

std::vector<Waiver> WaiverStore::get_active_waivers(
    const ActiveWaiverQuery& query) const {
  // Read once, so that the whole pass judges expiry against the same instant.
  const util::TimePoint now = clock_();
  const bool by_baseline = query.baseline_id && !query.baseline_id->empty();
  std::vector<Waiver> active;
  for (auto& [file, waiver] : _list_stored()) {
    // With auto_expire off, a waiver past its date is still left out by is_active below; only its
    // file keeps the ACTIVE status.
    if (query.auto_expire && waiver.status == WaiverStatus::ACTIVE) {
      const auto until = waiver.expiry();
      // This test must stay the exact opposite of the one in is_active: an expiry equal to now has
      // passed in both.
      if (until && *until <= now) {
        waiver.status = WaiverStatus::EXPIRED;
        // Back into the file it was read from: a copied file still naming
        // another waiver must not overwrite that waiver's record.
        validate_waiver(waiver);
        _write(file, make_waiver(std::move(waiver), clock_));
        continue;
      }
    }
    if (!waiver.is_active(now)) continue;
    // Only two differing baselines exclude a waiver. For a query on B2, a BASELINE waiver for B1
    // is dropped and one without a baseline stays, as does an ENTITY waiver whatever its
    // baseline_id.
    if (by_baseline && waiver.scope == WaiverScope::BASELINE &&
        waiver.baseline_id && !waiver.baseline_id->empty() &&
        *waiver.baseline_id != *query.baseline_id)
      continue;
    active.push_back(std::move(waiver));
  }
  return active;
}

std::vector<Waiver> WaiverStore::get_expired_waivers() const {
  std::vector<Waiver> expired;
  // Looks at the stored status alone: a waiver whose date has passed appears here only once
  // get_active_waivers has marked it.
  for (Waiver& waiver : list_all())
    if (waiver.status == WaiverStatus::EXPIRED)
      expired.push_back(std::move(waiver));
  return expired;
}

std::optional<Waiver> WaiverStore::revoke(const std::string& waiver_id,
                                          const std::string& reason) const {
  auto waiver = get(waiver_id);
  if (!waiver) return std::nullopt;
  waiver->status = WaiverStatus::REVOKED;
  // The note is appended, so a second revocation keeps the first: "ok" becomes "ok [REVOKED: a]
  // [REVOKED: b]".
  if (!reason.empty()) waiver->rationale += " [REVOKED: " + reason + "]";
  // Back into the file it was read from, whatever identifier it holds.
  _write(_path_for(waiver_id), *waiver);
  return waiver;
}

std::optional<Waiver> WaiverStore::reconfirm_evidence(
    const std::string& waiver_id, const std::string& digest,
    const std::string& confirmed_by) const {
  auto waiver = get(waiver_id);
  if (!waiver) return std::nullopt;
  waiver->evidence_digest = digest;
  waiver->evidence_confirmed_by = confirmed_by;
  waiver->evidence_confirmed_at = util::now_iso(clock_);
  _write(_path_for(waiver_id), *waiver);
  return waiver;
}

WaiverMatch WaiverStore::match_violations(
    const std::vector<models::Violation>& violations,
    const std::optional<std::string>& baseline_id) const {
  // Must run before the list_all below. It writes EXPIRED into records whose date has just passed,
  // and the second read then finds them; in the other order they would be in none of the three
  // lists.
  const std::vector<Waiver> active =
      get_active_waivers({.baseline_id = baseline_id});
  std::set<std::string> matched, unmatched, expired;
  for (const Waiver& waiver : list_all())
    if (waiver.status == WaiverStatus::EXPIRED)
      expired.insert(waiver.waiver_id);

  for (const Waiver& waiver : active) {
    // Without violations any_of is false, so each active waiver ends up unmatched.
    const bool covers = std::any_of(
        violations.begin(), violations.end(), [&](const models::Violation& v) {
          const std::optional<std::string> entity =
              v.entity_id.empty() ? std::nullopt
                                  : std::optional<std::string>(v.entity_id);
          return waiver.matches_violation(v.check_id, entity, baseline_id);
        });
    (covers ? matched : unmatched).insert(waiver.waiver_id);
  }
  return {sorted_ids(matched), sorted_ids(unmatched), sorted_ids(expired)};
}

fs::path WaiverStore::_path_for(const std::string& waiver_id) const {
  return waivers_dir_ / (waiver_id + ".json");
}

std::vector<fs::path> WaiverStore::_waiver_files() const {
  return util::list_record_files(waivers_dir_);
}

std::optional<Waiver> WaiverStore::_read(
    const fs::path& file, std::vector<util::SkippedRecord>* skipped) const {
  const auto map = util::read_record_json(file, skipped);
  if (!map) return std::nullopt;
  try {
    return Waiver::from_dict(*map, clock_);
  } catch (const WaiverFormatError& e) {
    // A call without a list, as from get, only logs the skip; skipped_ then still describes the
    // latest listing.
    if (skipped) skipped->push_back({file.filename().string(), e.what()});
    util::get_logger("tarven.waiver.store")
        .warning("Skipping waiver file " + file.filename().string() + ": " +
                 e.what());
    return std::nullopt;
  }
}

void WaiverStore::_write(const fs::path& path, const Waiver& waiver) const {
  // Checked on each write, because revoke, reconfirm_evidence and auto-expiry come here without
  // passing through init.
  util::require_store_folder(waivers_dir_);
  util::atomic_write_json(path, waiver.to_dict(), TEMP_PREFIX);
}

}  // namespace tarven::waiver
