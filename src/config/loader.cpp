// Reads .tarven.yml into a Config. yaml-cpp hands every scalar over as text,
// so plain (unquoted) scalars are resolved here with the YAML 1.1 rules:
// null, bool (yes/no/true/false/on/off), int, float and timestamp. Quoted
// scalars are text. Only the standard YAML tags are accepted, so no file can
// ask for anything but plain data.

#include "config/loader.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string_view>
#include <system_error>

#include "util/file.h"
#include "util/text.h"

namespace tarven::config {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view YAML_TAG_PREFIX = "tag:yaml.org,2002:";
constexpr std::string_view PLAIN_TAG = "?";
constexpr std::string_view NON_SPECIFIC_TAG = "!";

// What a node holds once its tag, or for a plain scalar its text, is resolved.
enum class Kind {
  NONE,
  TEXT,
  INT,
  FLOAT,
  BOOL,
  DATE,
  DATETIME,
  BYTES,
  LIST,
  MAP,
  SET
};

struct Resolved {
  Kind kind = Kind::NONE;
  // Set for INT when the number fits a long long.
  std::optional<long long> integer;
  double real = 0;
  bool boolean = false;
};

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::NONE: return "null";
    case Kind::TEXT: return "str";
    case Kind::INT: return "int";
    case Kind::FLOAT: return "float";
    case Kind::BOOL: return "bool";
    case Kind::DATE: return "date";
    case Kind::DATETIME: return "datetime";
    case Kind::BYTES: return "bytes";
    case Kind::LIST: return "list";
    case Kind::MAP: return "mapping";
    case Kind::SET: return "set";
  }
  return "value";
}

// The standard tag's short name ("int" for tag:yaml.org,2002:int); empty for
// any other tag.
std::string_view standard_name(std::string_view tag) {
  if (!tag.starts_with(YAML_TAG_PREFIX)) return {};
  return tag.substr(YAML_TAG_PREFIX.size());
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Magnitude of a digit string with '_' separators; false when a character is
// no digit of the base or no digit is present. overflow marks a value that
// does not fit 64 bits.
bool parse_digits(std::string_view s, int base, unsigned long long& value,
                  bool& overflow) {
  constexpr auto max = std::numeric_limits<unsigned long long>::max();
  bool any = false;
  value = 0;
  overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    const int d = digit_value(c);
    if (d < 0 || d >= base) return false;
    any = true;
    const auto ud = static_cast<unsigned long long>(d);
    if (value > (max - ud) / static_cast<unsigned long long>(base))
      overflow = true;
    else
      value = value * static_cast<unsigned long long>(base) + ud;
  }
  return any;
}

std::optional<long long> signed_value(unsigned long long magnitude,
                                      bool negative) {
  constexpr auto limit = static_cast<unsigned long long>(
      std::numeric_limits<long long>::max());
  if (!negative) {
    if (magnitude > limit) return std::nullopt;
    return static_cast<long long>(magnitude);
  }
  if (magnitude > limit + 1) return std::nullopt;
  if (magnitude == limit + 1) return std::numeric_limits<long long>::min();
  return -static_cast<long long>(magnitude);
}

// YAML 1.1 integers: decimal, 0x hex, 0b binary and 0-prefixed octal, with
// '_' separators; the 0o octal form of YAML 1.2 is read too. Sexagesimal
// (1:30) is not. value stays empty when the number does not fit 64 bits.
bool parse_yaml_int(std::string_view s, std::optional<long long>& value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int base = 10;
  if (s == "0") {
    value = 0;
    return true;
  }
  if (s[0] == '0') {
    const char marker = s.size() > 1 ? s[1] : '\0';
    if (marker == 'x' || marker == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (marker == 'b' || marker == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else if (marker == 'o' || marker == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  } else if (s[0] < '1' || s[0] > '9') {
    return false;
  }
  unsigned long long magnitude = 0;
  bool overflow = false;
  if (!parse_digits(s, base, magnitude, overflow)) return false;
  value = overflow ? std::nullopt : signed_value(magnitude, negative);
  return true;
}

// YAML 1.1 reals: a decimal point with digits on at least one side, an
// optional exponent, '_' separators, .inf and .nan. An exponent without a
// point (1e3) is read as a real too, as YAML 1.2 does.
bool parse_yaml_float(std::string_view text, double& out) {
  std::string_view s = text;
  bool negative = false;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF") {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return true;
  }
  std::string clean;
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i)
      if (s[i] != '_') clean.push_back(s[i]), ++int_digits;
  }
  const bool has_point = i < s.size() && s[i] == '.';
  if (has_point) {
    clean.push_back('.');
    for (++i; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_');
         ++i)
      if (s[i] != '_') clean.push_back(s[i]), ++frac_digits;
  }
  bool has_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    std::size_t exp_digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++exp_digits)
      clean.push_back(s[i]);
    if (exp_digits == 0) return false;
    has_exponent = true;
  }
  if (i != s.size()) return false;
  const bool is_real = has_point ? (int_digits + frac_digits > 0)
                                 : (int_digits > 0 && has_exponent);
  if (!is_real) return false;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(clean.data(), clean.data() + clean.size(), value);
  if (end != clean.data() + clean.size()) return false;
  // Out of range: from_chars leaves value alone; the text is still a real.
  if (ec == std::errc::result_out_of_range)
    value = std::numeric_limits<double>::infinity();
  out = negative ? -value : value;
  return true;
}

std::optional<bool> parse_yaml_bool(std::string_view s) {
  static constexpr std::array<std::string_view, 9> yes = {
      "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static constexpr std::array<std::string_view, 9> no = {
      "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (auto word : yes)
    if (s == word) return true;
  for (auto word : no)
    if (s == word) return false;
  return std::nullopt;
}

std::optional<Kind> parse_yaml_timestamp(const std::string& s) {
  static const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  static const std::regex date_time(
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}"
      "(\\.[0-9]*)?([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?");
  if (s.size() > 64) return std::nullopt;
  if (std::regex_match(s, date)) return Kind::DATE;
  if (std::regex_match(s, date_time)) return Kind::DATETIME;
  return std::nullopt;
}

bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

Resolved resolve_plain(const std::string& text) {
  Resolved r;
  if (is_null_word(text)) return r;
  if (auto b = parse_yaml_bool(text)) {
    r.kind = Kind::BOOL;
    r.boolean = *b;
  } else if (parse_yaml_int(text, r.integer)) {
    r.kind = Kind::INT;
  } else if (parse_yaml_float(text, r.real)) {
    r.kind = Kind::FLOAT;
  } else if (auto stamp = parse_yaml_timestamp(text)) {
    r.kind = *stamp;
  } else {
    r.kind = Kind::TEXT;
  }
  return r;
}

// Resolves a scalar by its explicit standard tag; the tag checker has
// already refused texts that do not fit their tag.
Resolved resolve_tagged(std::string_view name, const std::string& text) {
  Resolved r;
  if (name == "int") {
    r.kind = Kind::INT;
    parse_yaml_int(text, r.integer);
  } else if (name == "float") {
    r.kind = Kind::FLOAT;
    std::optional<long long> whole;
    if (!parse_yaml_float(text, r.real) && parse_yaml_int(text, whole))
      r.real = whole ? static_cast<double>(*whole)
                     : std::numeric_limits<double>::infinity();
  } else if (name == "bool") {
    r.kind = Kind::BOOL;
    r.boolean = parse_yaml_bool(text).value_or(false);
  } else if (name == "null") {
    r.kind = Kind::NONE;
  } else if (name == "binary") {
    r.kind = Kind::BYTES;
  } else if (name == "timestamp") {
    r.kind = parse_yaml_timestamp(text).value_or(Kind::DATETIME);
  } else {
    r.kind = Kind::TEXT;
  }
  return r;
}

Resolved resolve(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return {};
    case YAML::NodeType::Sequence:
      return {.kind = Kind::LIST};
    case YAML::NodeType::Map:
      return {.kind = standard_name(node.Tag()) == "set" ? Kind::SET
                                                         : Kind::MAP};
    case YAML::NodeType::Scalar:
      break;
  }
  const std::string& tag = node.Tag();
  if (tag == PLAIN_TAG) return resolve_plain(node.Scalar());
  if (tag == NON_SPECIFIC_TAG) return {.kind = Kind::TEXT};
  return resolve_tagged(standard_name(tag), node.Scalar());
}

std::string show_tag(const std::string& tag) {
  if (tag.starts_with(YAML_TAG_PREFIX))
    return "!!" + tag.substr(YAML_TAG_PREFIX.size());
  if (tag.starts_with("!")) return tag;
  return "!<" + tag + ">";
}

// Walks the event stream once, before the document is built: refuses every
// tag that is not a standard YAML tag, a standard tag on the wrong kind of
// node or on a text it cannot read, and a stream of several documents.
// Aliases are not followed, so the walk stays linear in the file.
class TagChecker : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    if (++documents_ > 1)
      throw YAML::ParserException(
          mark, "expected a single document, found another one");
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark& mark, const std::string& tag,
                YAML::anchor_t, const std::string& value) override {
    if (tag == PLAIN_TAG || tag == NON_SPECIFIC_TAG || tag.empty()) return;
    const std::string_view name = check_standard(mark, tag);
    std::optional<long long> whole;
    double real = 0;
    bool fits = true;
    if (name == "int") {
      fits = parse_yaml_int(value, whole);
    } else if (name == "float") {
      fits = parse_yaml_float(value, real) || parse_yaml_int(value, whole);
    } else if (name == "bool") {
      fits = parse_yaml_bool(value).has_value();
    } else if (name == "timestamp") {
      fits = parse_yaml_timestamp(value).has_value();
    } else if (name != "str" && name != "null" && name != "binary") {
      throw YAML::ParserException(
          mark, "tag " + show_tag(tag) + " does not belong on a scalar");
    }
    if (!fits)
      throw YAML::ParserException(mark, "cannot read " +
                                            util::quote_repr(value) + " as " +
                                            show_tag(tag));
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag,
                       YAML::anchor_t, YAML::EmitterStyle::value) override {
    check_collection(mark, tag, {"seq", "omap", "pairs"});
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string& tag,
                  YAML::anchor_t, YAML::EmitterStyle::value) override {
    check_collection(mark, tag, {"map", "set"});
  }
  void OnMapEnd() override {}

 private:
  static std::string_view check_standard(const YAML::Mark& mark,
                                         const std::string& tag) {
    static constexpr std::array<std::string_view, 12> known = {
        "str", "int",  "float", "bool", "null",  "binary",
        "timestamp", "seq", "omap", "pairs", "map", "set"};
    const std::string_view name = standard_name(tag);
    for (auto k : known)
      if (name == k) return name;
    throw YAML::ParserException(
        mark, "tag " + show_tag(tag) +
                  " is not allowed; only the standard YAML tags are");
  }

  static void check_collection(const YAML::Mark& mark, const std::string& tag,
                               std::initializer_list<std::string_view> fit) {
    if (tag == PLAIN_TAG || tag == NON_SPECIFIC_TAG || tag.empty()) return;
    const std::string_view name = check_standard(mark, tag);
    for (auto f : fit)
      if (name == f) return;
    throw YAML::ParserException(mark, "tag " + show_tag(tag) +
                                          " does not belong on this node");
  }

  int documents_ = 0;
};

std::string describe(const YAML::Exception& e) {
  if (e.mark.is_null()) return e.msg;
  return "line " + std::to_string(e.mark.line + 1) + ", column " +
         std::to_string(e.mark.column + 1) + ": " + e.msg;
}

std::string label_of(std::string_view section, std::string_view key) {
  return section.empty() ? std::string(key)
                         : std::string(section) + "." + std::string(key);
}

// The value of the last entry whose key is the text name (a repeated key
// overrides the earlier one); nothing when the key is absent.
std::optional<YAML::Node> _lookup(const YAML::Node& map,
                                  std::string_view name) {
  std::optional<YAML::Node> found;
  for (const auto& entry : map)
    if (entry.first.IsScalar() && entry.first.Scalar() == name)
      found = entry.second;
  return found;
}

bool is_empty(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return true;
    case YAML::NodeType::Scalar:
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

void read_text(const YAML::Node& section, std::string_view section_name,
               std::string_view key, std::string& field) {
  if (auto node = _lookup(section, key))
    if (auto text = _to_text(*node, label_of(section_name, key)))
      field = *text;
}

void read_optional_text(const YAML::Node& section,
                        std::string_view section_name, std::string_view key,
                        std::optional<std::string>& field) {
  if (auto node = _lookup(section, key))
    field = _to_text(*node, label_of(section_name, key));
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
  if (s.empty() || s.find('_') != std::string_view::npos) return std::nullopt;
  unsigned long long magnitude = 0;
  bool overflow = false;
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
      return r.integer;
    case Kind::FLOAT: {
      if (!std::isfinite(r.real)) return std::nullopt;
      const double whole = std::trunc(r.real);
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

long long _safe_int(const std::optional<YAML::Node>& value,
                    long long default_value) {
  if (!value || resolve(*value).kind == Kind::NONE) return default_value;
  return _to_int(*value).value_or(default_value);
}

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
    default:
      break;
  }
  return ids;
}

void set_weight(WeightMap& weights, const std::string& id, long long weight) {
  for (auto& [check_id, value] : weights)
    if (check_id == id) value = weight;
}

void parse_scoring(const YAML::Node& scoring, ScoringConfig& out) {
  if (auto weights = _section(scoring, "weights", "scoring.weights")) {
    for (const auto& entry : *weights) {
      auto id = entry_id(entry.first);
      if (!id) continue;
      if (auto weight = _to_int(entry.second)) set_weight(out.weights, *id, *weight);
    }
  }
  // After the weights, so that disabling wins over an explicit weight.
  if (auto disabled = _lookup(scoring, "disabled_rules")) {
    out.disabled_rules =
        _check_id_list(*disabled, "scoring.disabled_rules");
    for (const auto& id : out.disabled_rules) set_weight(out.weights, id, 0);
  }
}

void parse_gate(const YAML::Node& gate, GateConfig& out) {
  out.pass_score = _safe_int(_lookup(gate, "pass_score"), DEFAULT_PASS_SCORE);
  out.warn_score = _safe_int(_lookup(gate, "warn_score"), DEFAULT_WARN_SCORE);
  if (auto fail_on = _lookup(gate, "fail_on"))
    out.fail_on = _check_id_list(*fail_on, "gate.fail_on");
}

YAML::Node _read_yaml(const fs::path& path) {
  std::string bytes;
  try {
    bytes = util::read_file(path);
  } catch (const fs::filesystem_error& e) {
    throw ConfigError("Cannot read config file: " + e.code().message() +
                      ": " + path.string());
  }
  if (!util::is_valid_utf8(bytes))
    throw ConfigFormatError("Config file is not valid UTF-8: " +
                            path.string());
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  YAML::Node root;
  try {
    std::istringstream stream(bytes);
    YAML::Parser parser(stream);
    TagChecker checker;
    while (parser.HandleNextDocument(checker)) {
    }
    root = YAML::Load(bytes);
  } catch (const YAML::Exception& e) {
    throw ConfigError("Invalid YAML in " + path.string() + ": " + describe(e));
  }
  const Kind kind = resolve(root).kind;
  if (kind == Kind::NONE) return YAML::Node(YAML::NodeType::Map);
  if (kind != Kind::MAP)
    throw ConfigError("Config file must be a YAML mapping, got " +
                      kind_name(kind));
  return root;
}

Config _parse_config(const YAML::Node& data) {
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
  if (auto inputs = _section(data, "inputs", "inputs")) {
    read_text(*inputs, "inputs", "netlist", config.inputs.netlist);
    read_text(*inputs, "inputs", "bom", config.inputs.bom);
    read_text(*inputs, "inputs", "fmea", config.inputs.fmea);
  }
  if (auto scoring = _section(data, "scoring", "scoring"))
    parse_scoring(*scoring, config.scoring);
  if (auto gate = _section(data, "gate", "gate")) parse_gate(*gate, config.gate);
  if (auto output = _section(data, "output", "output")) {
    read_text(*output, "output", "report", config.output.report);
    read_text(*output, "output", "json", config.output.json);
  }
  return config;
}

void _apply_overrides(Config& config, const Overrides& overrides) {
  if (overrides.empty()) return;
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

void _validate_config(const Config& config) {
  const long long pass = config.gate.pass_score;
  const long long warn = config.gate.warn_score;
  std::vector<std::string> errors;
  if (warn >= pass)
    errors.push_back("warn_score (" + std::to_string(warn) +
                     ") must be less than pass_score (" + std::to_string(pass) +
                     ")");
  if (warn < 0 || warn > 100)
    errors.push_back("warn_score must be 0-100, got " + std::to_string(warn));
  if (pass < 0 || pass > 100)
    errors.push_back("pass_score must be 0-100, got " + std::to_string(pass));
  for (const auto& [id, weight] : config.scoring.weights)
    if (weight < 0)
      errors.push_back("Weight for " + id + " must be non-negative, got " +
                       std::to_string(weight));
  if (errors.empty()) return;
  std::string message = "Config validation failed:";
  for (const auto& error : errors) message += "\n  - " + error;
  throw ConfigValidationError(message);
}

// Whether something is at the path; a failure other than "nothing there"
// (no permission on a parent folder, say) is a read failure.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory &&
      ec != std::errc::not_a_directory)
    throw ConfigError("Cannot read config file: " + ec.message() + ": " +
                      path.string());
  return fs::exists(status);
}

}  // namespace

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
    if (ec) local = ".tarven.yml";
    if (exists_at(local)) {
      path = local;
      data = _read_yaml(local);
    }
  }
  Config config = _parse_config(data);
  config.config_path = path;
  _apply_overrides(config, cli_overrides);
  _validate_config(config);
  return config;
}

}  // namespace tarven::config
