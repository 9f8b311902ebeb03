/*
 * Collects what a run left under the project's folder and shapes it as JSON. The verdict comes
 * from the run's decision trace, which is read from disk on every call, while signoffs are loaded
 * once by the constructor. An existing RunRecords therefore does not see a signoff stored later. A
 * missing trace, verdict or signoff becomes null.
 */
#include "api/run_record.h"

#include <utility>

#include "signoff/store.h"
#include "util/json_io.h"

namespace tarven::api {
namespace fs = std::filesystem;
namespace {

// The result points into the given map and is valid only while that map lives unchanged.
const Json* text_member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it != map.end() && it->is_string() ? &*it : nullptr;
}

// Manifest entries are hand-editable; an id that could leave the audit
// folder names no trace.
bool names_file(const std::string& id) {
  // The explicit length 3 keeps the NUL in the set; without it the string would end after the
  // backslash.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

// Walks the steps in order and keeps the last verdict set. If the determination says A, one policy
// step has no new_verdict and the next has B, the result is B. A new_verdict ahead of any
// determination is ignored.
std::optional<std::string> composed_verdict_of(const Json& steps) {
  if (!steps.is_array()) return std::nullopt;
  std::optional<std::string> verdict;
  for (const Json& step : steps) {
    const Json* name = text_member(step, "step");
    // The contains test must come first, since indexing a const Json with an absent key is
    // undefined.
    if (!name || !step.contains("output_state")) continue;
    const Json& output = step["output_state"];
    if (*name == "verdict_determination") {
      if (const Json* v = text_member(output, "verdict")) verdict = v->get<std::string>();
    } else if (verdict) {
      // Policy steps name the verdict they set; unchanged ones say so instead.
      if (const Json* v = text_member(output, "new_verdict")) verdict = v->get<std::string>();
    }
  }
  return verdict;
}

std::optional<Json> read_decision_trace(const fs::path& tarven_dir,
                                        const std::string& run_id) {
  if (!names_file(run_id)) return std::nullopt;
  std::optional<Json> file =
      util::read_json_file(tarven_dir / "audit" / (run_id + "_decision_trace.json"));
  if (!file || !file->is_object()) return std::nullopt;
  const auto it = file->find("trace");
  if (it == file->end() || !it->is_array()) return std::nullopt;
  return std::move(*it);
}

Json signoff_summary(const signoff::SignoffRecord& record) {
  Json out = Json::object();
  out["signoff_id"] = record.signoff_id;
  out["decision"] = signoff::to_string(record.decision);
  out["state"] = signoff::to_string(record.state);
  out["reviewer"] = record.reviewer;
  out["timestamp"] = record.timestamp;
  return out;
}

RunRecords::RunRecords(fs::path tarven_dir) : tarven_dir_(std::move(tarven_dir)) {
  // The latest record of a run is the one with the greatest timestamp text,
  // the first in file-name order among equal ones, as the store decides.
  for (signoff::SignoffRecord& record :
       signoff::SignoffStore(tarven_dir_ / "signoffs").list_all()) {
    const auto it = latest_.find(record.run_id);
    if (it == latest_.end()) {
      std::string run_id = record.run_id;
      latest_.emplace(std::move(run_id), std::move(record));
    } else if (record.timestamp > it->second.timestamp) {
      // Timestamps compare as text, so this order is chronological only while they share one
      // format and offset.
      it->second = std::move(record);
    }
  }
}

Json RunRecords::gate_verdict(const std::string& run_id) const {
  const std::optional<Json> steps = read_decision_trace(tarven_dir_, run_id);
  const std::optional<std::string> verdict =
      steps ? composed_verdict_of(*steps) : std::nullopt;
  return verdict ? Json(*verdict) : Json();
}

Json RunRecords::signoff(const std::string& run_id) const {
  const auto it = latest_.find(run_id);
  return it == latest_.end() ? Json() : signoff_summary(it->second);
}

// Reads the trace once for both the verdict and the steps; going through gate_verdict would read
// the file a second time.
Json RunRecords::record(const std::string& run_id) const {
  std::optional<Json> steps = read_decision_trace(tarven_dir_, run_id);
  const std::optional<std::string> verdict =
      steps ? composed_verdict_of(*steps) : std::nullopt;
  Json out = Json::object();
  out["gate_verdict"] = verdict ? Json(*verdict) : Json();
  out["signoff"] = signoff(run_id);
  // Moving the steps out is fine at this point because the verdict already holds its own copy of
  // the text.
  out["decision_trace"] = steps ? std::move(*steps) : Json();
  return out;
}

}  // namespace tarven::api
