#pragma once

// The run artifact: the JSON record of one gate check run, with its inputs
// and their SHA-256, the scoring, every violation, the verdict block and a
// summary, in one fixed key order. The state store stamps and files it.

#include <filesystem>
#include <optional>
#include <string>

#include "config/loader.h"
#include "models/canonical.h"
#include "models/run_artifact.h"
#include "util/json.h"
#include "util/time.h"

namespace tarven::reporters {

inline constexpr const char* SCHEMA_VERSION = "0.4";
inline constexpr const char* TOOL_VERSION = "0.4.0";

struct ArtifactOptions {
  long long component_count = 0;
  long long covered_count = 0;
  long long fmea_row_count = 0;
  // The composed verdict in its to_dict form; absent or empty means the
  // score-based fallback block.
  std::optional<Json> verdict_result;
  // Source of the provisional run id's time and of the timestamp.
  util::Clock clock = util::system_clock();
  // Digests already taken of the bytes the pipeline read, by input name
  // ("bom", "fmea", "netlist", "config"; "" for a file that is not there).
  // An input not listed is hashed from its file, as without the option.
  models::TextMap input_hashes;
  // Nets left unpaired by the connectivity limit; when there are any, the
  // artifact gains a last key "unpaired_nets" naming them and the limit.
  std::vector<models::UnpairedNet> unpaired_nets;
};

// The artifact of a scored run. Relative input paths are hashed in the
// folder that holds the configuration file. Reads only the inputs it hashes
// itself (those missing from ArtifactOptions::input_hashes);
// throws std::filesystem::filesystem_error when an input exists but cannot
// be read as a file.
models::RunArtifact build_artifact(const models::GateResult& gate_result,
                                   const config::Config& config,
                                   const ArtifactOptions& options = {});

// 64 lower-case hex digits of SHA-256 of the file, "" when nothing exists
// at the path. Throws std::filesystem::filesystem_error for a folder or a
// file that cannot be read.
std::string compute_file_hash(const std::filesystem::path& filepath);

// Writes the document form to output_path as the state store writes a run
// (util::atomic_write_file: parent folders created, an existing file
// replaced whole, invalid UTF-8 replaced by U+FFFD) and returns the path.
// A symbolic link is followed. Throws std::filesystem::filesystem_error.
std::filesystem::path write_artifact(const models::RunArtifact& artifact,
                                     const std::filesystem::path& output_path);

}  // namespace tarven::reporters
