#pragma once

// Plain-data YAML, shared by every reader of YAML files (.tarven.yml, the
// change-rule file). yaml-cpp hands every scalar over as text, so plain
// (unquoted) scalars are resolved here with the YAML 1.1 rules: null, bool
// (yes/no/true/false/on/off), int, float and timestamp. Quoted scalars are
// text. Only the standard YAML tags are accepted, so no file can ask for
// anything but plain data.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "util/errors.h"
#include "util/json.h"

namespace tarven::config::yaml_plain {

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

// Magnitude of a digit string with '_' separators; false when a character is
// no digit of the base or no digit is present. overflow marks a value that
// does not fit 64 bits.
bool parse_digits(std::string_view s, int base, unsigned long long& value,
                  bool& overflow);

// The magnitude with its sign as a long long; nothing when it does not fit.
std::optional<long long> signed_value(unsigned long long magnitude,
                                      bool negative);

// The kind's name for messages: "null", "str", "int", "mapping", ...
std::string kind_name(Kind kind);

// What a node holds: by its standard tag, or for a plain scalar its text.
Resolved resolve(const YAML::Node& node);

// Parses one YAML document after checking its event stream: every tag that
// is not a standard YAML tag, a standard tag on the wrong kind of node or on
// a text it cannot read, and a stream of several documents are refused.
// Throws YAML::Exception (YAML::ParserException for the refusals).
YAML::Node load_plain(const std::string& text);

// The error's message with "line L, column C: " in front when it has a place.
std::string describe(const YAML::Exception& e);

// The most nodes to_json builds, each alias counted as the nodes it stands
// for: nested aliases let a few hundred bytes stand for billions of nodes.
inline constexpr std::size_t MAX_EXPANDED_NODES = 1'000'000;

// Thrown by to_json when the document expands beyond its node limit; the
// message reads "aliases expand the document to more than N nodes".
struct ExpansionLimitError : Error {
  using Error::Error;
};

// The document as JSON: resolved scalars as numbers, truth values, null or
// text; dates, timestamps and binary as the text written; a set as a
// mapping to null; mapping keys as the text written (a later repeated key
// wins). Aliases are followed; beyond max_nodes nodes built, throws
// ExpansionLimitError.
Json to_json(const YAML::Node& node, std::size_t max_nodes = MAX_EXPANDED_NODES);

}  // namespace tarven::config::yaml_plain
