#pragma once

// The project configuration, read from .tarven.yml (or the built-in defaults)
// and read-only for every stage after loading.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/governance.h"
#include "util/errors.h"

namespace tarven::config {

// Check id to weight, in the fixed order of the nine checks.
using WeightMap = std::vector<std::pair<std::string, long long>>;

// The nine check ids in the order in which the checks run and are listed.
const std::vector<std::string>& check_ids();

const WeightMap& default_weights();
inline constexpr long long DEFAULT_PASS_SCORE = 85;
inline constexpr long long DEFAULT_WARN_SCORE = 60;
const std::vector<std::string>& default_fail_on();
bool is_valid_check_id(const std::string& id);
inline constexpr const char* SUPPORTED_SCHEMA_VERSION = "0.3";
// A net joining more distinct parts than this is not paired part with part:
// a ground net of a thousand parts would give half a million findings that
// no reviewer reads. 0 pairs every net.
inline constexpr long long DEFAULT_MAX_NET_COMPONENTS = 50;

// The weight of a check id; 0 for an id the map does not hold.
long long weight_of(const WeightMap& weights, const std::string& check_id);

struct ProjectConfig {
  std::string name = "unnamed_project";
  std::optional<std::string> project_id;
  std::optional<std::string> baseline_id;
  std::optional<std::string> change_id;
  bool operator==(const ProjectConfig&) const = default;
};

// The FMEA fields a header text can be mapped to (inputs.fmea_columns):
// "severity", "occurrence", ..., "fmea_id".
const std::vector<std::string>& fmea_column_fields();

// The last row of a worksheet, and so the highest header row number.
inline constexpr long long MAX_FMEA_HEADER_ROW = 1048576;

struct InputsConfig {
  std::string netlist;
  std::string bom;
  std::string fmea;
  // FMEA field to the header text of its column, in file order; a mapped
  // field takes that column instead of the one its aliases would find.
  std::vector<std::pair<std::string, std::string>> fmea_columns;
  // The worksheet to read; "" reads the sheet that was active when saved.
  std::string fmea_sheet;
  // The header's 1-based row number; none searches rows 1 to 10.
  std::optional<long long> fmea_header_row;
  // One component per designator of a grouped BOM row ("R1, R2"); false
  // keeps one component per row.
  bool bom_split_references = true;
  // The worksheet of a workbook BOM; "" reads the active sheet.
  std::string bom_sheet;
  bool operator==(const InputsConfig&) const = default;
};

struct ScoringConfig {
  WeightMap weights = default_weights();
  std::vector<std::string> disabled_rules;
  bool operator==(const ScoringConfig&) const = default;
};

struct GateConfig {
  long long pass_score = DEFAULT_PASS_SCORE;
  long long warn_score = DEFAULT_WARN_SCORE;
  std::vector<std::string> fail_on = default_fail_on();
  bool operator==(const GateConfig&) const = default;
};

struct OutputConfig {
  std::string report = "./report.md";
  std::string json = "./result.json";
  bool operator==(const OutputConfig&) const = default;
};

// checks.connectivity in .tarven.yml.
struct ConnectivityCheckConfig {
  long long max_net_components = DEFAULT_MAX_NET_COMPONENTS;
  bool operator==(const ConnectivityCheckConfig&) const = default;
};

struct ChecksConfig {
  ConnectivityCheckConfig connectivity;
  bool operator==(const ChecksConfig&) const = default;
};

struct Config {
  std::string version = "0.3";
  ProjectConfig project;
  InputsConfig inputs;
  ScoringConfig scoring;
  GateConfig gate;
  OutputConfig output;
  ChecksConfig checks;
  GovernanceConfig governance;
  std::optional<std::filesystem::path> config_path;
  bool operator==(const Config&) const = default;
};

// The file cannot be found, read or parsed.
struct ConfigError : Error {
  using Error::Error;
};
// The values are inconsistent; the message lists every problem.
struct ConfigValidationError : ConfigError {
  using ConfigError::ConfigError;
};
// The file is YAML but not shaped like a configuration: bytes that are not
// UTF-8, a section or the weights that are not a mapping, a single number
// where a list of check ids belongs. Kept apart from ConfigError on purpose;
// callers treat every loading failure alike.
struct ConfigFormatError : Error {
  using Error::Error;
};

// Override keys: "netlist", "bom", "fmea", "report", "json"; an absent or
// empty value leaves the file's value.
using Overrides = std::map<std::string, std::optional<std::string>>;

// Loads the file at config_path, or .tarven.yml in the working directory when
// no path is given (all defaults when that is absent), applies the overrides
// and validates. Throws ConfigError, ConfigValidationError or
// ConfigFormatError.
Config load_config(const std::optional<std::filesystem::path>& config_path = {},
                   const Overrides& cli_overrides = {});

}  // namespace tarven::config
