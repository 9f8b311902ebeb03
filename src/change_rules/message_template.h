#pragma once

// Message and action templates of the change rules: {name} placeholders,
// {{ and }} for literal braces. A template is checked once, when the rule
// file is read, against the placeholders its rule supplies.

#include <string>
#include <unordered_map>
#include <vector>

#include "util/json.h"

namespace tarven::change_rules {

struct TemplatePiece {
  bool placeholder = false;
  std::string text;  // literal text, or the placeholder's name
  bool operator==(const TemplatePiece&) const = default;
};
using MessageTemplate = std::vector<TemplatePiece>;

// The pieces of text. Throws RuleFileError, its message starting with where,
// for a single brace and for a placeholder not in supplied (anything in
// braces other than a supplied name: "{}", "{x:03}", ...).
MessageTemplate parse_template(const std::string& text, const std::string& where,
                               const std::vector<std::string>& supplied);

// A text as itself, any other value as its JSON text (8, null, true).
std::string text_of(const Json& value);

// The template with every placeholder replaced; values must hold every name
// the template was checked against.
std::string fill(const MessageTemplate& pieces,
                 const std::unordered_map<std::string, Json>& values);

}  // namespace tarven::change_rules
