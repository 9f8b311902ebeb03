/*
 * Writes each sign-off as a new file and works out a run's state by reading the files back,
 * holding no records in memory between calls. Reads go through list_all: get_by_run_id filters it,
 * get_latest_for_run picks the newest, and get_current_state takes that record's state, which
 * transition checks before writing. Both create and transition number a record with _generate_id,
 * stamp it from clock_ and pass it to _save. Each completed listing replaces skipped_, including
 * the listing made while numbering.
 */
#include "signoff/store.h"

#include <stdexcept>

#include "util/errors.h"
#include "util/ids.h"
#include "util/json_io.h"
#include "util/log.h"
#include "util/state_folder.h"

namespace tarven::signoff {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_PREFIX = ".signoff_";

// The decision a transition records; the coarse field follows the state.
SignoffDecision decision_for(SignoffState state) {
  // Six states fold onto three decisions, so LOCKED is stored as approved and REWORK as rejected.
  // The return after the switch serves only a value outside the enumeration.
  switch (state) {
    case SignoffState::APPROVED:
    case SignoffState::LOCKED:
      return SignoffDecision::APPROVED;
    case SignoffState::REJECTED:
    case SignoffState::REWORK:
      return SignoffDecision::REJECTED;
    case SignoffState::DEFERRED:
    case SignoffState::PENDING:
      return SignoffDecision::DEFERRED;
  }
  return SignoffDecision::DEFERRED;
}

}  // namespace

SignoffStore::SignoffStore(fs::path signoffs_dir, util::Clock clock)
    : signoffs_dir_(std::move(signoffs_dir)), clock_(std::move(clock)) {}

void SignoffStore::init() const {
  util::require_store_folder(signoffs_dir_);
  fs::create_directories(signoffs_dir_);
}

SignoffRecord SignoffStore::create(const NewSignoff& args) const {
  // Numbering lists the folder, so skipped_ is refreshed even when the decision is refused below.
  const std::string signoff_id = _generate_id();
  const auto decision = parse_decision(args.decision);
  if (!decision)
    throw InvalidValueError("Invalid decision: " + args.decision +
                            ". Must be approved, rejected, or deferred");
  // The state is PENDING even when the decision is approved: the decision alone does not approve
  // the run, which still needs a transition.
  SignoffRecord record = make_signoff_record(
      {.signoff_id = signoff_id,
       .run_id = args.run_id,
       .decision = *decision,
       .reviewer = args.reviewer,
       .rationale = args.rationale,
       .state = SignoffState::PENDING,
       .waiver_refs = args.waiver_refs.value_or(std::vector<std::string>{}),
       .conditions = args.conditions.value_or(std::vector<std::string>{}),
       .input_hashes = args.input_hashes},
      clock_);
  _save(record);
  return record;
}

std::vector<SignoffRecord> SignoffStore::get_by_run_id(
    const std::string& run_id) const {
  std::vector<SignoffRecord> records;
  // The temporary list lives until the loop ends, so matching records can be moved out of it
  // instead of copied.
  for (SignoffRecord& record : list_all())
    if (record.run_id == run_id) records.push_back(std::move(record));
  return records;
}

std::optional<SignoffRecord> SignoffStore::get_latest_for_run(
    const std::string& run_id) const {
  std::optional<SignoffRecord> latest;
  // The strict comparison keeps the earlier file when two timestamps are equal.
  for (SignoffRecord& record : get_by_run_id(run_id))
    if (!latest || record.timestamp > latest->timestamp)
      latest = std::move(record);
  return latest;
}

std::vector<SignoffRecord> SignoffStore::list_all() const {
  std::vector<SignoffRecord> records;
  std::vector<util::SkippedRecord> skipped;
  for (const fs::path& file : _record_files()) {
    const auto map = util::read_record_json(file, &skipped);
    if (!map) continue;
    // Only a format error is survived here. Any other exception ends the listing, and skipped_
    // then keeps its previous content because it is assigned last.
    try {
      records.push_back(SignoffRecord::from_dict(*map, clock_));
    } catch (const SignoffFormatError& e) {
      skipped.push_back({file.filename().string(), e.what()});
      util::get_logger("tarven.signoff.store")
          .warning("Skipping sign-off file " + file.filename().string() + ": " +
                   e.what());
    }
  }
  skipped_ = std::move(skipped);
  return records;
}

std::optional<SignoffState> SignoffStore::get_current_state(
    const std::string& run_id) const {
  const auto latest = get_latest_for_run(run_id);
  if (!latest) return std::nullopt;
  return latest->state;
}

SignoffRecord SignoffStore::transition(const SignoffTransition& args) const {
  // The move is checked before an id is made or a file written. validate_transition reports a
  // refusal by throwing, so its result needs no test.
  const SignoffState current =
      get_current_state(args.run_id).value_or(SignoffState::PENDING);
  validate_transition(current, args.to_state);
  SignoffRecord record = make_signoff_record(
      {.signoff_id = _generate_id(),
       .run_id = args.run_id,
       .decision = decision_for(args.to_state),
       .reviewer = args.reviewer,
       .rationale = args.rationale,
       .state = args.to_state,
       .waiver_refs = args.waiver_refs.value_or(std::vector<std::string>{}),
       .conditions = args.conditions.value_or(std::vector<std::string>{}),
       .input_hashes = args.input_hashes},
      clock_);
  _save(record);
  return record;
}

SignoffRecord SignoffStore::lock(const std::string& run_id,
                                 const std::string& reviewer,
                                 const std::string& rationale) const {
  // The waivers, conditions and input hashes stay empty in the lock record; nothing is carried
  // over from the run's earlier records.
  return transition({.run_id = run_id,
                     .to_state = SignoffState::LOCKED,
                     .reviewer = reviewer,
                     .rationale = rationale});
}

fs::path SignoffStore::_save(const SignoffRecord& record) const {
  // Done on every save, since the constructor creates no folder and callers need not call init
  // first.
  init();
  const fs::path path = signoffs_dir_ / (record.signoff_id + ".json");
  util::atomic_write_json(path, record.to_dict(), TEMP_PREFIX);
  return path;
}

std::string SignoffStore::_generate_id() const {
  // Numbered past every record file name too, so that a file the listing
  // skips as unreadable is never replaced by a new record.
  std::vector<std::string> taken;
  // The id inside a record counts as well as its file name, so a renamed file still keeps its old
  // number taken. An id that appears both ways is simply listed twice.
  for (const SignoffRecord& record : list_all())
    taken.push_back(record.signoff_id);
  for (const fs::path& file : _record_files())
    taken.push_back(file.stem().string());
  return util::next_yearly_id("S", util::utc_parts(clock_()).year, taken);
}

std::vector<fs::path> SignoffStore::_record_files() const {
  return util::list_record_files(signoffs_dir_);
}

}  // namespace tarven::signoff
