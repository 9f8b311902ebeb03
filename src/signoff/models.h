#pragma once

// Sign-off records of runs whose gate verdict needs a human decision, and the
// approval state machine they move along. Records are append-only: a run's
// current approval state is the state of its latest record.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::signoff {

enum class SignoffDecision { APPROVED, REJECTED, DEFERRED };
enum class SignoffState {
  PENDING,
  APPROVED,
  REJECTED,
  DEFERRED,
  LOCKED,
  REWORK
};

// Value texts, all lower case: "approved", ..., "locked", "rework".
std::string to_string(SignoffDecision decision);
std::string to_string(SignoffState state);

// The member whose value text is exactly text (no case folding).
std::optional<SignoffDecision> parse_decision(std::string_view text);
std::optional<SignoffState> parse_state(std::string_view text);

// The allowed moves from each state; locked is final.
extern const std::map<SignoffState, std::vector<SignoffState>> VALID_TRANSITIONS;

// A refused move; what() reads "Invalid transition: {from} → {to}".
struct SignoffStateError : Error {
  using Error::Error;
};

// A file that exists but holds no sign-off record (top level not an object,
// a value of the wrong JSON type, or a decision or state outside the
// enumerations). Listings skip such files as they skip unreadable ones.
struct SignoffFormatError : Error {
  using Error::Error;
};

// True when to is an allowed target of from; otherwise throws
// SignoffStateError.
bool validate_transition(SignoffState from, SignoffState to);

struct SignoffRecord {
  std::string signoff_id;
  std::string run_id;
  SignoffDecision decision = SignoffDecision::DEFERRED;
  std::string reviewer;
  std::string rationale;
  std::string timestamp;
  // The approval state this record puts the run in.
  SignoffState state = SignoffState::PENDING;
  std::vector<std::string> waiver_refs;
  std::vector<std::string> conditions;
  // The digests of the run's inputs ("bom", "fmea", "netlist", "config") as
  // signed; empty for records made before sign-offs were pinned to inputs.
  // Written after the other keys, and only when set.
  std::map<std::string, std::string> input_hashes;

  // The file form; "state" follows "decision" there, unlike the fields.
  Json to_dict() const;

  // Every key optional, unknown keys ignored; an empty timestamp becomes the
  // clock's time. Throws SignoffFormatError for a map that holds no record.
  static SignoffRecord from_dict(const Json& map,
                                 const util::Clock& clock = util::system_clock());

  bool operator==(const SignoffRecord&) const = default;
};

// Fills an empty timestamp with the clock's time, as every new record needs.
SignoffRecord make_signoff_record(
    SignoffRecord record, const util::Clock& clock = util::system_clock());

}  // namespace tarven::signoff
