#pragma once

// Two revisions of a design compared against the change rules: each named
// by a folder (its `.tarven.yml` tells which BOM and FMEA it holds) or by a
// filed run of the project, whose stored input digests tell whether the
// files it checked are still the ones on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/canonical.h"
#include "util/errors.h"
#include "util/json.h"

namespace tarven::app {

// A revision that names nothing usable: a folder that is no project, a run
// that is not filed, a run whose inputs are no longer on disk. The message
// says which. A refused value of the request (400 over HTTP).
struct RevisionError : InvalidValueError {
  using InvalidValueError::InvalidValueError;
};

// A revision that names a folder or run that is not there (404).
struct RevisionNotFoundError : NotFoundError {
  using NotFoundError::NotFoundError;
};

struct RevisionChoice {
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> run_id;  // a run of the compared project
};

struct Revision {
  std::string kind;  // "folder" or "run"
  std::string name;  // the folder as given, or the run id
  std::string label;  // for people: "folder examples/demo-project", "run run-..."
  std::filesystem::path bom;   // "" when the revision has none
  std::filesystem::path fmea;  // "" when the revision has none

  Json to_dict() const;
};

// The BOM and FMEA that the folder's .tarven.yml names, resolved against
// the folder. Throws RevisionNotFoundError or RevisionError.
Revision folder_revision(const std::filesystem::path& folder);

// The BOM and FMEA a filed run checked, when the files at the paths it
// recorded still have the digests it recorded. Throws RevisionNotFoundError
// or RevisionError.
Revision run_revision(const std::filesystem::path& project_root,
                      const std::string& run_id);

Revision resolve_revision(const std::filesystem::path& project_root,
                          const RevisionChoice& choice);

// Diff events of BOM and then FMEA, the change rules (the installed
// default.yaml unless rules_path names a file) and the decision. Input and
// rule-file errors pass through.
models::GateResult run_change_check(
    const std::filesystem::path& old_bom, const std::filesystem::path& new_bom,
    const std::filesystem::path& old_fmea, const std::filesystem::path& new_fmea,
    const std::optional<std::filesystem::path>& rules_path = {});

}  // namespace tarven::app
