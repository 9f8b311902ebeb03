#pragma once

// The compact form of stored JSON text, made from the text itself: a run
// artifact of a hundred thousand findings is tens of megabytes, and parsing
// it into a document only to render it again took seconds per answer.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tarven::util {

// A member of the top-level object, as it lies in the compacted text: its
// key between the quotes (escapes as the renderer writes them) and its
// value.
struct CompactMember {
  std::size_t key_begin = 0;
  std::size_t key_size = 0;
  std::size_t value_begin = 0;
  std::size_t value_size = 0;

  std::string_view key(std::string_view text) const {
    return text.substr(key_begin, key_size);
  }
  std::string_view value(std::string_view text) const {
    return text.substr(value_begin, value_size);
  }
};

// Rewrites text in place, in one pass, into render_compact(parse_json(text)):
// white space between tokens dropped, every escape and number written as the
// renderer writes it. Returns false when the text is not one JSON value as
// parse_json reads it (bytes that are not UTF-8, a lone surrogate, a number
// too large for a double, anything after the value), and also where the
// document would not keep what the text says (an object naming a key twice
// keeps one value, at the first key's place) or where the pass cannot tell
// (a leading byte-order mark, a number whose rendering is longer than its
// text). On false the text is left half rewritten: read it again from its
// source and take the full parse.
//
// When members is given and the value is an object, it receives the
// object's members in order.
bool compact_json_in_place(std::string& text,
                           std::vector<CompactMember>* members = nullptr);

// An object of those of the members (compacted by compact_json_in_place
// from text) whose key is one of names, in their order in text: what the
// whole document would answer for each of these keys.
Json parse_members(std::string_view text,
                   const std::vector<CompactMember>& members,
                   std::span<const std::string_view> names);

}  // namespace tarven::util
