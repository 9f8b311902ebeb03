#pragma once

// Keeps every sign-off record as its own JSON file in the project's signoffs
// folder (.tarven/signoffs/<signoff_id>.json). A decision or a state change
// adds a record and never edits an earlier one. Every query reads every file.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "signoff/models.h"
#include "util/ids.h"
#include "util/time.h"

namespace tarven::signoff {

// Arguments of SignoffStore::create; decision is one of the three value texts.
struct NewSignoff {
  std::string run_id;
  std::string decision;
  std::string reviewer;
  std::string rationale;
  std::optional<std::vector<std::string>> waiver_refs;
  std::optional<std::vector<std::string>> conditions;
  std::map<std::string, std::string> input_hashes;
};

// Arguments of SignoffStore::transition.
struct SignoffTransition {
  std::string run_id;
  SignoffState to_state = SignoffState::PENDING;
  std::string reviewer;
  std::string rationale;
  std::optional<std::vector<std::string>> waiver_refs;
  std::optional<std::vector<std::string>> conditions;
  std::map<std::string, std::string> input_hashes;
};

class SignoffStore {
 public:
  // Touches nothing on disk. Callers pass the state folder joined with
  // "signoffs"; the clock stamps and numbers new records.
  explicit SignoffStore(std::filesystem::path signoffs_dir,
                        util::Clock clock = util::system_clock());

  const std::filesystem::path& signoffs_dir() const { return signoffs_dir_; }

  // Creates the folder and its missing parents.
  void init() const;

  // Writes a new pending record with the decision, whatever state the run is
  // in. Throws InvalidValueError for an unknown decision; nothing is
  // written then.
  SignoffRecord create(const NewSignoff& args) const;

  // The run's records in file-name order.
  std::vector<SignoffRecord> get_by_run_id(const std::string& run_id) const;

  // The run's record with the greatest timestamp text; among equal texts the
  // first in file-name order. Nothing when the run has no record.
  std::optional<SignoffRecord> get_latest_for_run(const std::string& run_id) const;

  // Every readable record in ascending file-name order; empty without folder.
  // The files it passes over are kept for skipped_records().
  std::vector<SignoffRecord> list_all() const;

  // The files the latest listing (list_all and every query built on it)
  // passed over, in file-name order.
  const std::vector<util::SkippedRecord>& skipped_records() const {
    return skipped_;
  }

  // The state of the latest record; nothing when the run has none.
  std::optional<SignoffState> get_current_state(const std::string& run_id) const;

  // Writes a new record in the target state, its decision derived from the
  // state. A run without records counts as pending. Throws SignoffStateError
  // for a refused move; nothing is written then.
  SignoffRecord transition(const SignoffTransition& args) const;

  // transition to LOCKED.
  SignoffRecord lock(const std::string& run_id, const std::string& reviewer,
                     const std::string& rationale = "") const;

 private:
  std::filesystem::path _save(const SignoffRecord& record) const;
  std::string _generate_id() const;
  std::vector<std::filesystem::path> _record_files() const;

  std::filesystem::path signoffs_dir_;
  util::Clock clock_;
  mutable std::vector<util::SkippedRecord> skipped_;
};

}  // namespace tarven::signoff
