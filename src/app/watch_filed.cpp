/*
 * Decides whether the newest filed run can stand in for a new check and, if so, rebuilds a
 * WatchRun from its stored artifact. run_filed_for loads the artifact, checked_same_inputs
 * compares the recorded paths and digests with the present ones, and the fields are then read out
 * of the JSON. Doubt counts as a difference: an incomplete record or an unreadable input yields no
 * run.
 */
#include "app/watch_filed.h"

#include <map>

#include "app/run_record.h"
#include "state/store.h"
#include "util/hash.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

// Folds a non-object, a missing key and a value that is not a string into "", so callers have one
// case to test.
std::string text_at(const Json& map, const char* key) {
  if (!map.is_object()) return "";
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

bool checked_same_inputs(const Json& artifact, const fs::path& project_root,
                         const InputDigests& digests,
                         const std::vector<fs::path>& changed) {
  const Json inputs =
      artifact.is_object() ? artifact.value("inputs", Json()) : Json();
  // Without this test an artifact with no inputs would pass both loops below when changed is
  // empty, and so count as a match.
  if (!inputs.is_object() || inputs.empty()) return false;
  std::map<fs::path, std::string> recorded;
  for (const auto& [name, entry] : inputs.items()) {
    const std::string path = text_at(entry, "path");
    const std::string digest = text_at(entry, "sha256");
    if (path.empty() || digest.empty()) return false;
    // The configuration's path is recorded as the checker named it (relative
    // to its own working folder), but a check always reads the project's.
    const fs::path p(path);
    const fs::path file = name == "config"  ? project_root / ".tarven.yml"
                          : p.is_absolute() ? p
                                            : project_root / p;
    // Stored in the form the watched paths are kept in, so that lookups by path agree:
    // "in/../bom.csv" in project /p becomes /p/bom.csv.
    recorded[absolute_normal(file)] = digest;
  }
  for (const fs::path& file : changed)
    if (!recorded.count(file.lexically_normal())) return false;
  // An input outside digests is hashed here. The "" that digests holds for an unreadable file
  // cannot match, since empty recorded digests were turned away above.
  for (const auto& [file, digest] : recorded) {
    auto it = digests.find(file);
    std::string now;
    if (it != digests.end()) {
      now = it->second;
    } else {
      try {
        now = util::sha256_file_hex(file);
      } catch (const std::exception&) {
        return false;  // unreadable: not the content the run read
      }
    }
    if (now != digest) return false;
  }
  return true;
}

std::optional<WatchRun> run_filed_for(const fs::path& project_root,
                                      const InputDigests& digests,
                                      const std::vector<fs::path>& changed) {
  std::error_code ec;
  // With the error code, a folder that cannot be examined counts as absent instead of throwing.
  if (!fs::is_directory(project_root / state::TARVEN_DIR, ec))
    return std::nullopt;
  state::StateStore store(project_root);
  const std::optional<Json> artifact = store.get_latest_run();
  if (!artifact || !checked_same_inputs(*artifact, absolute_normal(project_root),
                                        digests, changed))
    return std::nullopt;
  WatchRun run;
  run.already_filed = true;
  run.run_id = text_at(*artifact, "run_id");
  // A match above implies that the artifact is an object, which value() requires.
  const Json result = artifact->value("result", Json());
  run.score_verdict = text_at(result, "verdict");
  // A score that is missing or not an integer leaves the default 0.
  if (result.is_object() && result.value("score", Json()).is_number_integer())
    run.score = result["score"].get<long long>();
  const Json violations = artifact->value("violations", Json());
  run.violations_count =
      violations.is_array() ? static_cast<long long>(violations.size()) : 0;
  // The gate's decision is looked up apart from the artifact; when there is none, the score's own
  // verdict stands in.
  const Json decided = RunRecords(store.tarven_dir()).gate_verdict(run.run_id);
  run.verdict =
      decided.is_string() ? decided.get<std::string>() : run.score_verdict;
  if (run.run_id.empty()) return std::nullopt;
  return run;
}

}  // namespace tarven::app
