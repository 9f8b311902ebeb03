/*
 * Splits a template into literal and placeholder pieces, then joins them with values at fill time.
 * Names are checked against the supplied list while parsing, so filling can look each one up
 * directly.
 */
#include "change_rules/message_template.h"

#include <algorithm>
#include <utility>

#include "change_rules/evaluator.h"

namespace tarven::change_rules {
namespace {

// Joins names for the error text: {a}, then {a} and {b}, then {a}, {b} and {c}.
std::string list_placeholders(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += "{" + names[i] + "}";
  }
  return out;
}

}  // namespace

// Doubled braces are taken before single ones, left to right: "a{{{x}" gives the literal "a{" and
// then the placeholder x.
MessageTemplate parse_template(const std::string& text, const std::string& where,
                               const std::vector<std::string>& supplied) {
  MessageTemplate pieces;
  std::string literal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal += '}';
        ++i;
        continue;
      }
      throw RuleFileError(where +
                          " has a single '}'; write '}}' for a literal brace");
    }
    if (c != '{') {
      literal += c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      literal += '{';
      ++i;
      continue;
    }
    // Searching for either brace catches a second '{' before the close, so "{a{b}" is refused as
    // unclosed.
    const std::size_t close = text.find_first_of("{}", i + 1);
    if (close == std::string::npos || text[close] != '}') {
      throw RuleFileError(
          where +
          " has a '{' that is never closed; write '{{' for a literal "
          "brace");
    }
    const std::string name = text.substr(i + 1, close - i - 1);
    if (std::find(supplied.begin(), supplied.end(), name) == supplied.end()) {
      throw RuleFileError(where + " names the placeholder {" + name +
                          "}, which this rule does not supply (it supplies " +
                          list_placeholders(supplied) + ")");
    }
    // The exchange leaves literal empty for the text after this placeholder.
    if (!literal.empty()) pieces.push_back({false, std::exchange(literal, {})});
    pieces.push_back({true, name});
    // The loop's increment then steps past the '}'.
    i = close;
  }
  if (!literal.empty()) pieces.push_back({false, std::move(literal)});
  return pieces;
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A name missing from values makes at() throw std::out_of_range.
std::string fill(const MessageTemplate& pieces,
                 const std::unordered_map<std::string, Json>& values) {
  std::string out;
  for (const TemplatePiece& piece : pieces) {
    out += piece.placeholder ? text_of(values.at(piece.text)) : piece.text;
  }
  return out;
}

}  // namespace tarven::change_rules
