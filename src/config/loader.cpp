// Reads .tarven.yml into a Config. The YAML 1.1 resolution of plain scalars
// and the refusal of every non-standard tag live in config/yaml_plain, which
// the change-rule file shares.

#include "config/loader.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "config/governance_keys.h"
#include "config/yaml_plain.h"
#include "util/file.h"
#include "util/decode.h"
#include "util/text.h"

namespace tarven::config {
namespace {
namespace fs = std::filesystem;
using yaml_plain::describe;
using yaml_plain::Kind;
using yaml_plain::kind_name;
using yaml_plain::parse_digits;
using yaml_plain::resolve;
using yaml_plain::Resolved;
using yaml_plain::signed_value;

// Builds the name used in messages. Top-level keys pass an empty section and stand alone, so
// "version" stays "version", while "name" in "project" becomes "project.name".
std::string label_of(std::string_view section, std::string_view key) {
  return section.empty() ? std::string(key)
                         : std::string(section) + "." + std::string(key);
}

// The value of the last entry whose key is the text name (a repeated key
// overrides the earlier one); nothing when the key is absent.
std::optional<YAML::Node> _lookup(const YAML::Node& map, std::string_view name) {
  std::optional<YAML::Node> found;
  for (const auto& entry : map)
    if (entry.first.IsScalar() && entry.first.Scalar() == name)
      found = entry.second;
  return found;
}

// Decides whether a section counts as not given. An empty list counts as well as an empty mapping,
// so "scoring: []" reads like a missing section and does not reach the mapping test in _section.
bool is_empty(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return true;
    case YAML::NodeType::Scalar:
      // A quoted "" resolves to TEXT, not NONE, so it needs the empty() test of its own.
      return node.Scalar().empty() || resolve(node).kind == Kind::NONE;
    default:
      return node.size() == 0;
  }
}

// A section (or the weights) that is absent or empty reads as an empty
// mapping, returned as nothing.
std::optional<YAML::Node> _section(const YAML::Node& parent,
                                   std::string_view key,
                                   const std::string& label) {
  auto node = _lookup(parent, key);
  if (!node || is_empty(*node)) return std::nullopt;
  // A non-empty mapping tagged !!set is refused here too, since resolve gives it the kind SET.
  const Kind kind = resolve(*node).kind;
  if (kind != Kind::MAP)
    throw ConfigFormatError("Config section '" + label +
                            "' must be a mapping, got " + kind_name(kind));
  return node;
}

// The scalar as written (so 007 stays "007" and 0.30 stays "0.30"); nothing
// for a null value, which counts as not given.
std::optional<std::string> _to_text(const YAML::Node& node,
                                    const std::string& label) {
  const Kind kind = resolve(node).kind;
  if (kind == Kind::NONE) return std::nullopt;
  if (!node.IsScalar())
    throw ConfigFormatError("Config key '" + label +
                            "' must be a single value, got " + kind_name(kind));
  return node.Scalar();
}

// Leaves field at its default when the key is absent or null. A quoted empty string is a value and
// does overwrite the default; a list or mapping throws from _to_text.
void read_text(const YAML::Node& section, std::string_view section_name,
               std::string_view key, std::string& field) {
  if (auto node = _lookup(section, key))
    if (auto text = _to_text(*node, label_of(section_name, key))) field = *text;
}

// Unlike in read_text, a null value here clears field, because the empty result of _to_text is
// assigned straight to it. An absent key leaves it alone.
void read_optional_text(const YAML::Node& section,
                        std::string_view section_name, std::string_view key,
                        std::optional<std::string>& field) {
  if (auto node = _lookup(section, key))
    field = _to_text(*node, label_of(section_name, key));
}

// true or false (or another YAML 1.1 truth word); any other value is a
// problem, since guessing a switch the user wrote could change what is read.
void read_bool(const YAML::Node& section, std::string_view section_name,
               std::string_view key, bool& field,
               std::vector<std::string>& problems) {
  const auto node = _lookup(section, key);
  if (!node) return;
  const Resolved value = resolve(*node);
  // Null counts as not given: the default stays and no problem is added.
  if (value.kind == Kind::NONE) return;
  // The numbers 1 and 0 and a quoted "true" resolve to other kinds than BOOL, so they are refused
  // as well.
  if (value.kind != Kind::BOOL) {
    problems.push_back(
        label_of(section_name, key) + " must be true or false, got " +
        (node->IsScalar() ? node->Scalar() : kind_name(value.kind)));
    return;
  }
  field = value.boolean;
}

// An optionally signed decimal integer with white space around it.
std::optional<long long> parse_decimal_text(std::string_view raw) {
  const std::string text = util::trim(raw);
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare sign leaves nothing to parse. Separators are refused here because parse_digits would
  // skip them, so the quoted text "1_000" is no integer although the plain 1_000 is one.
  if (s.empty() || s.find('_') != std::string_view::npos) return std::nullopt;
  unsigned long long magnitude = 0;
  bool overflow = false;
  // The base is fixed at 10, so a quoted "010" gives 10, while the plain 010 has already been
  // resolved as octal 8 and does not come this way.
  if (!parse_digits(s, 10, magnitude, overflow) || overflow)
    return std::nullopt;
  return signed_value(magnitude, negative);
}

// Integers as they are, reals truncated toward zero, booleans 1 or 0, texts
// holding a decimal integer; nothing for every other value (also for numbers
// beyond 64 bits and for infinite reals).
std::optional<long long> _to_int(const YAML::Node& node) {
  const Resolved r = resolve(node);
  switch (r.kind) {
    case Kind::INT:
      // Empty when the number did not fit 64 bits, which callers treat like any other unusable
      // value.
      return r.integer;
    case Kind::FLOAT: {
      // NaN and the infinities have no integer value, and casting them would be undefined
      // behaviour.
      if (!std::isfinite(r.real)) return std::nullopt;
      const double whole = std::trunc(r.real);
      // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because
      // the largest long long is 2^63 - 1, and a cast from outside the range is undefined. Within
      // it, 84.9 becomes 84 and -0.5 becomes 0.
      if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<long long>(whole);
    }
    case Kind::BOOL:
      return r.boolean ? 1 : 0;
    case Kind::TEXT:
      return parse_decimal_text(node.Scalar());
    default:
      return std::nullopt;
  }
}

// Falls back to default_value, without adding a problem, when the key is absent, null or holds no
// usable integer. With the default 85, the text high gives 85 while a quoted "90" gives 90.
long long _safe_int(const std::optional<YAML::Node>& value,
                    long long default_value) {
  if (!value || resolve(*value).kind == Kind::NONE) return default_value;
  return _to_int(*value).value_or(default_value);
}

// Accepts an id in any letter case and returns it in upper case. Null, lists, mappings and ids
// that is_valid_check_id does not know give nothing, and the callers skip such entries without a
// problem.
std::optional<std::string> entry_id(const YAML::Node& node) {
  if (!node.IsScalar() || resolve(node).kind == Kind::NONE) return std::nullopt;
  std::string id = util::to_upper(node.Scalar());
  if (!is_valid_check_id(id)) return std::nullopt;
  return id;
}

// The valid check ids of a list, upper-cased, in file order. A mapping or
// set counts by its keys; a text holds no id; a single number or boolean
// cannot stand for a list.
std::vector<std::string> _check_id_list(const YAML::Node& node,
                                        const std::string& label) {
  std::vector<std::string> ids;
  const Kind kind = resolve(node).kind;
  switch (kind) {
    case Kind::LIST:
      for (const auto& item : node)
        if (auto id = entry_id(item)) ids.push_back(*id);
      break;
    case Kind::MAP:
    case Kind::SET:
      for (const auto& entry : node)
        if (auto id = entry_id(entry.first)) ids.push_back(*id);
      break;
    case Kind::INT:
    case Kind::FLOAT:
    case Kind::BOOL:
      throw ConfigFormatError("Config key '" + label +
                              "' must be a list of check ids, got " +
                              kind_name(kind));
    // Null, texts, dates and bytes end here and give an empty list.
    default:
      break;
  }
  return ids;
}

// Changes entries that are already in weights and adds none, so the list keeps its order and
// length. An id without an entry is ignored.
void set_weight(WeightMap& weights, const std::string& id, long long weight) {
  for (auto& [check_id, value] : weights)
    if (check_id == id) value = weight;
}

void parse_scoring(const YAML::Node& scoring, ScoringConfig& out) {
  if (auto weights = _section(scoring, "weights", "scoring.weights")) {
    for (const auto& entry : *weights) {
      auto id = entry_id(entry.first);
      if (!id) continue;
      // An unusable weight leaves the default in place. A negative one is stored here and refused
      // later by _validate_config.
      if (auto weight = _to_int(entry.second))
        set_weight(out.weights, *id, *weight);
    }
  }
  // After the weights, so that disabling wins over an explicit weight.
  if (auto disabled = _lookup(scoring, "disabled_rules")) {
    out.disabled_rules = _check_id_list(*disabled, "scoring.disabled_rules");
    for (const auto& id : out.disabled_rules) set_weight(out.weights, id, 0);
  }
}

void parse_gate(const YAML::Node& gate, GateConfig& out) {
  // Neither the range nor the order of the two scores is tested here, since the order can be
  // judged only when both are known; _validate_config does both.
  out.pass_score = _safe_int(_lookup(gate, "pass_score"), DEFAULT_PASS_SCORE);
  out.warn_score = _safe_int(_lookup(gate, "warn_score"), DEFAULT_WARN_SCORE);
  // A fail_on that is present replaces the default list as a whole and does not add to it.
  if (auto fail_on = _lookup(gate, "fail_on"))
    out.fail_on = _check_id_list(*fail_on, "gate.fail_on");
}

// Without a connectivity mapping the limit keeps its built-in value. A negative limit is stored as
// it is and refused by _validate_config.
void parse_checks(const YAML::Node& checks, ChecksConfig& out) {
  if (auto connectivity =
          _section(checks, "connectivity", "checks.connectivity"))
    out.connectivity.max_net_components =
        _safe_int(_lookup(*connectivity, "max_net_components"),
                  DEFAULT_MAX_NET_COMPONENTS);
}

// Works in stages that each need the one before: bytes, UTF-8 text, parsed YAML, then the kind of
// the root. Whatever it returns is a mapping, which _parse_config relies on for its lookups.
YAML::Node _read_yaml(const fs::path& path) {
  std::string bytes;
  try {
    // A filesystem_error is turned into a ConfigError, so that callers of load_config need to
    // handle only the configuration errors for it.
    bytes = util::read_file(path);
  } catch (const fs::filesystem_error& e) {
    throw ConfigError("Cannot read config file: " + e.code().message() + ": " +
                      path.string());
  }
  // bytes is given up here and must not be read afterwards.
  const std::optional<std::string> text = util::decode_utf8(std::move(bytes));
  if (!text)
    throw ConfigFormatError("Config file is not valid UTF-8: " + path.string());
  YAML::Node root;
  try {
    root = yaml_plain::load_plain(*text);
  } catch (const YAML::Exception& e) {
    throw ConfigError("Invalid YAML in " + path.string() + ": " + describe(e));
  }
  const Kind kind = resolve(root).kind;
  // A file that is empty or holds only comments means all defaults and is not an error.
  if (kind == Kind::NONE) return YAML::Node(YAML::NodeType::Map);
  if (kind != Kind::MAP)
    throw ConfigError("Config file must be a YAML mapping, got " +
                      kind_name(kind));
  return root;
}

// "severity, occurrence, ...": what an unknown field name could have been.
std::string field_list() {
  std::string list;
  for (const auto& field : fmea_column_fields())
    list += (list.empty() ? "" : ", ") + field;
  return list;
}

// inputs.fmea_columns: field names are matched in any letter case; a field
// named twice keeps its last header, as a repeated YAML key does.
void parse_fmea_columns(const YAML::Node& columns, InputsConfig& out,
                        std::vector<std::string>& problems) {
  const auto& fields = fmea_column_fields();
  for (const auto& entry : columns) {
    const std::string key =
        entry.first.IsScalar()
            ? util::to_lower(util::trim(entry.first.Scalar()))
            : std::string();
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) {
      problems.push_back("inputs.fmea_columns: unknown field '" +
                         (entry.first.IsScalar() ? entry.first.Scalar() : "") +
                         "' (fields: " + field_list() + ")");
      continue;
    }
    const std::string label = "inputs.fmea_columns." + key;
    // A null and a header of blanks both end up empty here, so one test covers them. A list or
    // mapping throws from _to_text instead.
    const std::string header =
        util::trim(_to_text(entry.second, label).value_or(""));
    if (header.empty()) {
      problems.push_back(label + " must name a header text of the workbook");
      continue;
    }
    const auto same = [&](const auto& mapped) { return mapped.first == key; };
    // Removing the old pair before appending moves the field to the place of its last mention: the
    // keys severity, occurrence, Severity leave occurrence first and severity second, with the
    // last header.
    std::erase_if(out.fmea_columns, same);
    out.fmea_columns.emplace_back(key, header);
  }
}

void parse_fmea_header_row(const YAML::Node& value, InputsConfig& out,
                           std::vector<std::string>& problems) {
  // Null is the same as leaving the key out: the field stays unset and the header is searched for.
  if (resolve(value).kind == Kind::NONE) return;
  // Reals and booleans are kept away from _to_int, which would turn 2.7 into 2 and true into 1 and
  // so accept a row that nobody wrote. A quoted "3" still counts as row 3.
  const std::optional<long long> row =
      resolve(value).kind == Kind::INT || resolve(value).kind == Kind::TEXT
          ? _to_int(value)
          : std::nullopt;
  if (!row || *row < 1 || *row > MAX_FMEA_HEADER_ROW) {
    problems.push_back(
        "inputs.fmea_header_row must be a row number from 1 to " +
        std::to_string(MAX_FMEA_HEADER_ROW) + ", got " +
        (value.IsScalar() ? value.Scalar() : kind_name(resolve(value).kind)));
    return;
  }
  out.fmea_header_row = row;
}

// Wrong shapes throw at once and end the load, while values of a usable shape that make no sense
// go to problems, so several of them can be reported together.
void parse_inputs(const YAML::Node& inputs, InputsConfig& out,
                  std::vector<std::string>& problems) {
  read_text(inputs, "inputs", "netlist", out.netlist);
  read_text(inputs, "inputs", "bom", out.bom);
  read_text(inputs, "inputs", "fmea", out.fmea);
  if (auto columns = _section(inputs, "fmea_columns", "inputs.fmea_columns"))
    parse_fmea_columns(*columns, out, problems);
  read_text(inputs, "inputs", "fmea_sheet", out.fmea_sheet);
  if (auto row = _lookup(inputs, "fmea_header_row"))
    parse_fmea_header_row(*row, out, problems);
  read_bool(inputs, "inputs", "bom_split_references", out.bom_split_references,
            problems);
  read_text(inputs, "inputs", "bom_sheet", out.bom_sheet);
}

// Values that are present but cannot be used, found while building the
// record; validation reports them after its own tests.
Config _parse_config(const YAML::Node& data,
                     std::vector<std::string>& problems) {
  // Starts from the built-in defaults of each member, and the readers below change what the file
  // gives. An empty mapping therefore yields the defaults unchanged.
  Config config;
  read_text(data, "", "version", config.version);
  if (auto project = _section(data, "project", "project")) {
    read_text(*project, "project", "name", config.project.name);
    read_optional_text(*project, "project", "project_id",
                       config.project.project_id);
    read_optional_text(*project, "project", "baseline_id",
                       config.project.baseline_id);
    read_optional_text(*project, "project", "change_id",
                       config.project.change_id);
  }
  if (auto inputs = _section(data, "inputs", "inputs"))
    parse_inputs(*inputs, config.inputs, problems);
  if (auto scoring = _section(data, "scoring", "scoring"))
    parse_scoring(*scoring, config.scoring);
  if (auto gate = _section(data, "gate", "gate"))
    parse_gate(*gate, config.gate);
  if (auto output = _section(data, "output", "output")) {
    read_text(*output, "output", "report", config.output.report);
    read_text(*output, "output", "json", config.output.json);
  }
  if (auto checks = _section(data, "checks", "checks"))
    parse_checks(*checks, config.checks);
  if (auto governance = _section(data, "governance", "governance"))
    parse_governance(*governance, config.governance, problems);
  return config;
}

void _apply_overrides(Config& config, const Overrides& overrides) {
  if (overrides.empty()) return;
  // The table points into config, so writing through field changes config itself. An override key
  // that is not in the table is ignored.
  const std::pair<const char*, std::string*> targets[] = {
      {"netlist", &config.inputs.netlist},
      {"bom", &config.inputs.bom},
      {"fmea", &config.inputs.fmea},
      {"report", &config.output.report},
      {"json", &config.output.json}};
  for (const auto& [key, field] : targets) {
    const auto it = overrides.find(key);
    if (it != overrides.end() && it->second && !it->second->empty())
      *field = *it->second;
  }
}

// Collects all errors before throwing, so that one message shows the user everything there is to
// correct. problems must be complete by then, which is why this runs after _parse_config.
void _validate_config(const Config& config,
                      const std::vector<std::string>& problems) {
  const long long pass = config.gate.pass_score;
  const long long warn = config.gate.warn_score;
  std::vector<std::string> errors;
  // Equal scores are refused too. The tests are independent, so a warn_score of 120 with a
  // pass_score of 85 is reported twice: once for the order and once for the range.
  if (warn >= pass)
    errors.push_back("warn_score (" + std::to_string(warn) +
                     ") must be less than pass_score (" + std::to_string(pass) +
                     ")");
  if (warn < 0 || warn > 100)
    errors.push_back("warn_score must be 0-100, got " + std::to_string(warn));
  if (pass < 0 || pass > 100)
    errors.push_back("pass_score must be 0-100, got " + std::to_string(pass));
  // Zero must stay allowed, since parse_scoring gives that weight to disabled rules.
  for (const auto& [id, weight] : config.scoring.weights)
    if (weight < 0)
      errors.push_back("Weight for " + id + " must be non-negative, got " +
                       std::to_string(weight));
  errors.insert(errors.end(), problems.begin(), problems.end());
  if (const long long limit = config.checks.connectivity.max_net_components;
      limit < 0)
    errors.push_back(
        "checks.connectivity.max_net_components must be 0 (no limit) or "
        "more, got " +
        std::to_string(limit));
  if (errors.empty()) return;
  std::string message = "Config validation failed:";
  for (const auto& error : errors) message += "\n  - " + error;
  throw ConfigValidationError(message);
}

// Whether something is at the path; a failure other than "nothing there"
// (no permission on a parent folder, say) is a read failure.
bool exists_at(const fs::path& path) {
  // With the error_code, status reports a failure instead of throwing. A missing path, or a plain
  // file where a parent folder should be, counts as "not there", so load_config can fall back to
  // the defaults or report the file as not found.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory &&
      ec != std::errc::not_a_directory)
    throw ConfigError("Cannot read config file: " + ec.message() + ": " +
                      path.string());
  // A directory at the path also counts as existing, so it passes this test and goes on to the
  // reading step.
  return fs::exists(status);
}

}  // namespace

// A path given by the caller must exist, while the local file may be missing. In that case data
// stays the empty mapping and config_path stays unset, so config_path also tells whether a file
// was read.
Config load_config(const std::optional<fs::path>& config_path,
                   const Overrides& cli_overrides) {
  std::optional<fs::path> path = config_path;
  YAML::Node data(YAML::NodeType::Map);
  if (path) {
    if (!exists_at(*path))
      throw ConfigError("Config file not found: " + path->string());
    data = _read_yaml(*path);
  } else {
    std::error_code ec;
    fs::path local = fs::current_path(ec) / ".tarven.yml";
    // When the working directory cannot be determined, the bare relative name is tried instead of
    // the joined path.
    if (ec) local = ".tarven.yml";
    if (exists_at(local)) {
      path = local;
      data = _read_yaml(local);
    }
  }
  std::vector<std::string> problems;
  Config config = _parse_config(data, problems);
  config.config_path = path;
  // The overrides must follow the parsing, or the file's values would overwrite them. Validation
  // comes last, so no record with known errors is returned.
  _apply_overrides(config, cli_overrides);
  _validate_config(config, problems);
  return config;
}

}  // namespace tarven::config
