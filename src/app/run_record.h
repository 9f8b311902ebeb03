#pragma once

// What the gate decided for each filed run, read back after the fact: the
// composed verdict its decision trace records and the latest sign-off. The
// stored artifact keeps only the score-based verdict, so without this a run
// that was CONDITIONAL and then approved would read as its score alone.
// Reads only; a missing or damaged trace or sign-off file counts as none.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "signoff/models.h"
#include "util/json.h"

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

class RunRecords {
 public:
  // Reads every sign-off of the project once; traces are read per run.
  explicit RunRecords(std::filesystem::path tarven_dir);

  // The composed verdict text, or null.
  Json gate_verdict(const std::string& run_id) const;

  // The run's latest sign-off as signoff_summary, or null.
  Json signoff(const std::string& run_id) const;

  // gate_verdict, signoff and decision_trace (the full steps, or null).
  Json record(const std::string& run_id) const;

 private:
  std::filesystem::path tarven_dir_;
  std::unordered_map<std::string, signoff::SignoffRecord> latest_;
};

}  // namespace tarven::app
