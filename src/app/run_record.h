#pragma once

// What the gate decided for each filed run, read back after the fact: the
// composed verdict its decision trace records and the latest sign-off. The
// stored artifact keeps only the score-based verdict, so without this a run
// that was CONDITIONAL and then approved would read as its score alone.
// Reads only; a missing or damaged trace or sign-off file counts as none.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "signoff/models.h"
#include "util/file.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::app {

// The composed verdict a list of trace steps records: the verdict of its
// verdict_determination step, replaced by the new_verdict of every later
// step that changed it. Nothing when the steps hold no such verdict.
std::optional<std::string> composed_verdict_of(const Json& steps);

// The same verdict from the text of a trace file, read without building the
// document where it can be; nothing when the text holds no verdict or is not
// JSON.
std::optional<std::string> scan_composed_verdict(std::string_view trace_file);

// The steps of .tarven/audit/<run_id>_decision_trace.json; nothing when the
// file is missing, unreadable or not a trace.
std::optional<Json> read_decision_trace(const std::filesystem::path& tarven_dir,
                                        const std::string& run_id);

// What the process has read of one project's traces and sign-offs.
struct DecidedCache;

class RunRecords {
 public:
  // Reads every sign-off of the project once; traces are read per run.
  // Both are kept for the process: a trace by its file's identity, the
  // sign-offs while their folder is unchanged, so a history of thousands of
  // runs reads only what changed. While a folder changed in the last two
  // seconds (the file system's clock may not have moved past a later
  // change yet), what it holds is looked at again.
  explicit RunRecords(std::filesystem::path tarven_dir,
                      util::Clock clock = util::system_clock());

  // Tells that the verdict of every run the caller cares about has been
  // asked for: until the audit folder changes, those verdicts are taken
  // from memory without looking at their files.
  void settle_traces();

  // The composed verdict text, or null.
  Json gate_verdict(const std::string& run_id) const;
  std::optional<std::string> decided_verdict(const std::string& run_id) const;
  // decided_verdict of each run, in the same order. A history asks for all
  // of them at once: the cache is locked and searched once per run, and the
  // trace files are looked at beside an open audit folder rather than each
  // by its whole path.
  std::vector<std::optional<std::string>> decided_verdicts(
      std::span<const std::string* const> run_ids) const;

  // The run's latest sign-off as signoff_summary, or null.
  Json signoff(const std::string& run_id) const;

  // gate_verdict, signoff and decision_trace (the full steps, or null).
  Json record(const std::string& run_id) const;

 private:
  using Latest = std::unordered_map<std::string, signoff::SignoffRecord>;

  const signoff::SignoffRecord* _latest_signoff(const std::string& run_id) const;

  std::filesystem::path tarven_dir_;
  util::Clock clock_;
  std::shared_ptr<DecidedCache> cache_;
  std::shared_ptr<const Latest> latest_;
  // The audit folder as it was when this reading began; when the cache
  // last looked at every trace under the same identity, a trace it knows
  // is not looked at again.
  std::optional<util::FileIdentity> audit_folder_;
  bool traces_settled_ = false;
  std::uint64_t pass_ = 0;  // this reading's number, marked on what it read
};

}  // namespace tarven::app
