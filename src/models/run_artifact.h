#pragma once

// The run artifact as a record: what one gate check filed, with its inputs
// and their SHA-256, the scoring, every finding, the verdict block and a
// summary. It lives with the canonical model because every layer meets it:
// the reporters build it, the state store stamps and files it, the
// application hands it to the front doors, and the HTTP layer answers it.
// JSON appears only in its one writer and its one reader.

#include <optional>
#include <string>
#include <vector>

#include "models/canonical.h"
#include "util/errors.h"
#include "util/json.h"

namespace tarven::util {
class JsonWriter;
}

namespace tarven::models {

struct ArtifactProject {
  std::string name;
  std::optional<std::string> project_id;
  std::optional<std::string> baseline_id;
  std::optional<std::string> change_id;
  bool operator==(const ArtifactProject&) const = default;
};

// One member of "inputs", named "netlist", "bom", "fmea" or "config".
struct ArtifactInput {
  std::string name;
  std::string path;
  std::string sha256;  // "" for a configured file that is not there
  bool operator==(const ArtifactInput&) const = default;
};

struct ArtifactScoring {
  long long score = 0;
  std::string score_model_version;
  std::string rule_set_version;
  std::string weights_hash;
  bool operator==(const ArtifactScoring&) const = default;
};

// The score-based result.
struct ArtifactResult {
  long long score = 0;
  std::string verdict;
  long long pass_threshold = 85;
  long long warn_threshold = 60;
  bool operator==(const ArtifactResult&) const = default;
};

struct ArtifactSummary {
  long long total_components = 0;
  long long covered_components = 0;
  long long total_fmea_rows = 0;
  long long errors = 0;
  long long warnings = 0;
  bool operator==(const ArtifactSummary&) const = default;
};

// Placeholders this version writes as null; kept as read, so a run of a
// version that filled them still shows what it held.
struct ArtifactMeta {
  Json requirement_links;
  Json approval_status;
  Json reviewer;
  Json parent_run_id;
  std::string comparison_policy = "latest_sequential";
  bool operator==(const ArtifactMeta&) const = default;
};

struct ArtifactUnpairedNets {
  long long max_net_components = 0;
  std::vector<UnpairedNet> nets;
  bool operator==(const ArtifactUnpairedNets&) const = default;
};

// The audit log's head when the run was filed.
struct ArtifactAuditHead {
  long long seq = 0;
  std::string hash;
  bool operator==(const ArtifactAuditHead&) const = default;
};

struct RunArtifact {
  std::string schema_version;
  std::string run_id;
  std::string timestamp;
  std::string tool_version;
  ArtifactProject project;
  std::vector<ArtifactInput> inputs;
  ArtifactScoring scoring;
  ArtifactResult result;
  std::vector<SubScore> sub_scores;
  // What the score measures and what it does not: the scoring's constant.
  Json coverage_disclaimer = Json::object();
  std::vector<ScoreBreakdown> score_breakdown;
  // Shared with the scoring result the artifact was built from.
  FindingList violations;
  // The score-based block, or a composed verdict in its to_dict form; the
  // two have different members, and older runs stored other forms still.
  Json gate_verdict = Json::object();
  long long score = 0;
  ArtifactSummary summary;
  Json delta;  // null in what this version files
  Json applied_waivers = Json::array();
  std::string canonical_verdict_source = "result";
  ArtifactMeta meta;
  // Only a run that left a net unpaired has the key, after the fixed ones.
  std::optional<ArtifactUnpairedNets> unpaired_nets;
  // Stamped before filing; absent when the audit log could not be written.
  std::optional<ArtifactAuditHead> audit_head;
  bool operator==(const RunArtifact&) const = default;

  // The input's digest; nothing when the artifact has no such input.
  const ArtifactInput* input(const std::string& name) const;
};

// The document form, byte for byte as the tree's render_document (or, with
// strict, refusing text that is not UTF-8 with Json::type_error).
std::string render_run_artifact(const RunArtifact& artifact,
                                bool strict = false);
void write_run_artifact(util::JsonWriter& out, const RunArtifact& artifact);

// The same document as a tree, for callers that add keys of their own.
Json to_json(const RunArtifact& artifact);

struct ArtifactFormatError : Error {
  using Error::Error;
};

// Reads every artifact this and earlier versions filed: a missing key or a
// member of another JSON kind keeps the record's default, and a finding's
// text field stored as another kind is read as its JSON text. For what
// this version writes, render_run_artifact(run_artifact_from_json(x)) is x.
// Throws ArtifactFormatError when the document is not an object, its
// "violations" not an array or a finding not an object.
RunArtifact run_artifact_from_json(const Json& document);

// One stored finding; a missing finding key is computed from its fields.
Violation violation_from_json(const Json& element);

}  // namespace tarven::models
