/*
 * Finds the BOM and FMEA files behind each of two design revisions and runs the change rules on
 * their differences. A revision comes from a folder's configuration or from a filed run;
 * resolve_revision picks between the two, and both give a Revision whose empty paths mean that the
 * input does not exist. For a run, stored_input accepts a file only if its present digest equals
 * the recorded one. The paths then go to run_change_check, which parses, diffs, evaluates and
 * decides.
 */
#include "app/revision_compare.h"

#include <exception>

#include "change_rules/decision.h"
#include "change_rules/diff.h"
#include "change_rules/evaluator.h"
#include "change_rules/inputs.h"
#include "config/loader.h"
#include "state/store.h"
#include "util/hash.h"

namespace tarven::app {
namespace fs = std::filesystem;
namespace {

// The empty case must come first: joining root with "" would give the folder itself instead of the
// empty path that stands for no input.
fs::path resolve(const fs::path& root, const std::string& configured) {
  if (configured.empty()) return {};
  const fs::path p(configured);
  return p.is_absolute() ? p : root / p;
}

std::string text_at(const Json& map, const char* key) {
  if (!map.is_object()) return "";
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : "";
}

// The file the run recorded for one input, when it still holds what the
// run checked; "" when the run had none.
fs::path stored_input(const fs::path& project_root, const std::string& run_id,
                      const Json& inputs, const char* name) {
  // A run without this input, or with an entry that is not an object, ends up with an empty path
  // and is not an error.
  const Json entry = inputs.is_object() ? inputs.value(name, Json()) : Json();
  const std::string configured = text_at(entry, "path");
  if (configured.empty()) return {};
  const fs::path file = resolve(project_root, configured);
  const std::string recorded = text_at(entry, "sha256");
  std::string now;
  try {
    now = util::sha256_file_hex(file);
  } catch (const std::exception&) {
    now = "";  // unreadable: as good as gone for this comparison
  }
  const std::string gone = "The inputs of run " + run_id +
                           " are no longer on disk: " + file.string();
  // The order of these checks decides the message. A file that cannot be read is reported as
  // missing, and an absent digest is caught before the comparison, where "" would differ from any
  // real digest and be reported as a change.
  if (now.empty()) throw RevisionError(gone + " is missing");
  if (recorded.empty())
    throw RevisionError(gone +
                        " has no digest in the run, so it cannot be "
                        "told to be the file the run checked");
  if (now != recorded) throw RevisionError(gone + " has changed since the run");
  return file;
}

// An empty path reads as an empty list, so a revision without a BOM can still be compared with one
// that has it.
std::vector<models::Component> read_bom(const fs::path& path) {
  return path.empty() ? std::vector<models::Component>{}
                      : change_rules::parse_bom_csv(path);
}

std::vector<models::FMEAItem> read_fmea(const fs::path& path) {
  return path.empty() ? std::vector<models::FMEAItem>{}
                      : change_rules::parse_fmea_excel(path);
}

}  // namespace

// An input the revision does not have is written as null, not as an empty string.
Json Revision::to_dict() const {
  return Json{{"kind", kind},
              {"name", name},
              {"label", label},
              {"bom", bom.empty() ? Json() : Json(bom.string())},
              {"fmea", fmea.empty() ? Json() : Json(fmea.string())}};
}

Revision folder_revision(const fs::path& folder) {
  std::error_code ec;
  // With an error_code a folder that cannot be examined answers false, so it is reported as not
  // existing instead of throwing a filesystem error.
  if (!fs::is_directory(folder, ec))
    throw RevisionNotFoundError("Revision folder does not exist: " +
                                folder.string());
  const fs::path config_file = folder / ".tarven.yml";
  if (!fs::exists(config_file, ec))
    throw RevisionError("No .tarven.yml in revision folder " + folder.string() +
                        ": it does not say which BOM and FMEA it holds");
  config::Config config;
  try {
    // Whatever the loader throws is rethrown as a RevisionError that names the folder, so callers
    // see one kind of error for an unusable configuration.
    config = config::load_config(config_file);
  } catch (const std::exception& e) {
    throw RevisionError("Cannot read the configuration of revision folder " +
                        folder.string() + ": " + e.what());
  }
  return Revision{.kind = "folder",
                  .name = folder.string(),
                  .label = "folder " + folder.string(),
                  .bom = resolve(folder, config.inputs.bom),
                  .fmea = resolve(folder, config.inputs.fmea)};
}

Revision run_revision(const fs::path& project_root, const std::string& run_id) {
  const std::optional<Json> artifact =
      state::StateStore(project_root).get_run(run_id);
  if (!artifact || !artifact->is_object())
    throw RevisionNotFoundError("Run not found: " + run_id);
  const Json inputs = artifact->value("inputs", Json());
  Revision revision{.kind = "run", .name = run_id, .label = "run " + run_id};
  revision.bom = stored_input(project_root, run_id, inputs, "bom");
  revision.fmea = stored_input(project_root, run_id, inputs, "fmea");
  return revision;
}

Revision resolve_revision(const fs::path& project_root,
                          const RevisionChoice& choice) {
  // A run id wins when both are given; with neither, the project folder itself is the revision.
  if (choice.run_id) return run_revision(project_root, *choice.run_id);
  return folder_revision(choice.folder.value_or(project_root));
}

models::GateResult run_change_check(const fs::path& old_bom,
                                    const fs::path& new_bom,
                                    const fs::path& old_fmea,
                                    const fs::path& new_fmea,
                                    const std::optional<fs::path>& rules_path) {
  // All four inputs are parsed before anything is compared, so a parse error ends the check
  // without a partial result.
  const auto old_components = read_bom(old_bom);
  const auto new_components = read_bom(new_bom);
  const auto old_items = read_fmea(old_fmea);
  const auto new_items = read_fmea(new_fmea);

  std::vector<models::DiffEvent> events =
      change_rules::diff_bom(old_components, new_components);
  const auto fmea_events = change_rules::diff_fmea(old_items, new_items);
  // BOM events stay ahead of FMEA events in the one list that both the rules and the decision
  // receive.
  events.insert(events.end(), fmea_events.begin(), fmea_events.end());

  // The new items and components come before the old items here, unlike the old-then-new order of
  // the diffs above.
  const auto results = change_rules::evaluate_rules(
      events, new_items, new_components, old_items, rules_path);
  return change_rules::decide(results, events);
}

}  // namespace tarven::app
