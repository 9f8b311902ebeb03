#pragma once

// The SARIF 2.1.0 export of one gate check, for code hosts that show static
// analysis results inline. A pure formatter over plain values of the check;
// writing the file is the caller's business.
//
// Findings have no line numbers: each result names its entity as a logical
// location, points at the input file it came from, and is identified across
// runs by its finding key (partialFingerprints "tarvenFindingKey/v1").

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/loader.h"
#include "delta/finding_delta.h"
#include "models/canonical.h"
#include "util/json.h"
#include "verdict/composer.h"

namespace tarven::reporters {

// Input file paths by key: "bom", "fmea", "netlist".
using InputPaths = std::vector<std::pair<std::string, std::filesystem::path>>;

struct SarifOptions {
  std::string run_id;
  // The composed gate verdict; without it the score-based verdict stands.
  std::optional<models::GateVerdict> gate_verdict;
  bool requires_human_signoff = false;
  std::string signoff_status = "NOT_REQUIRED";
  // Waivers applied to findings; a finding whose key is listed gets an
  // accepted external suppression.
  std::vector<verdict::AppliedWaiverDetail> waivers;
  // Applied waivers whose evidence changed since approval: their findings'
  // and suppressions' properties say "waivedEvidenceChanged".
  std::set<std::string> evidence_changed_waivers;
  // With a delta every result carries a baselineState (new, unchanged) and
  // resolved findings are added as absent results.
  // Not owned: the comparison of a large board holds every finding twice,
  // so it is lent, not copied; it must outlive the call.
  const delta::DeltaResult* delta = nullptr;
  InputPaths inputs;
  // What the check could not look at; goes into the run's properties.
  std::vector<std::string> not_checked;
  // Inputs below this folder are written relative to it (base id
  // "%SRCROOT%"), the rest as absolute file URIs. Empty: all absolute.
  // Relative input paths and a relative root are taken against the working
  // directory.
  std::filesystem::path source_root;
};

// The SARIF log, one run with the nine checks as rules, as a 2-space JSON
// document ending in a line feed. Written straight into the text, so a log
// of tens of thousands of findings never exists as a tree.
std::string format_sarif(const models::GateResult& result,
                         const config::Config& config,
                         const SarifOptions& options = {});

// The same log parsed, for callers that look into it.
Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const SarifOptions& options = {});

// "file://" URI of an absolute path, or a relative URI reference of a
// relative one; bytes outside the unreserved set and "/" are percent-encoded.
std::string _path_uri(const std::filesystem::path& path);

}  // namespace tarven::reporters
