#pragma once

// Unicode-aware text helpers. Every trim, case change, case-insensitive
// comparison and character count in the product goes through these (ICU), so
// that "ß" upper-cases to "SS" and U+3000 counts as white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarven::util {

// Removes Unicode White_Space characters at both ends.
std::string trim(std::string_view text);

// The same without a copy: the part of text between the white space.
std::string_view trim_view(std::string_view text);

// Full Unicode case mappings (one character may become several).
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Equality under full Unicode case folding ("straße" equals "STRASSE").
bool iequals(std::string_view a, std::string_view b);

// Number of code points (not bytes). Invalid UTF-8 bytes count one each.
std::size_t char_length(std::string_view text);

// The first max_chars code points of text.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// True when the code point at the start of a UTF-8 sequence is White_Space.
bool is_white_space(char32_t code_point);

// Splits text at every run of characters of the ICU set pattern
// (for example "[[:White_Space:],;]"); empty pieces are dropped.
std::vector<std::string> split_on_class(std::string_view text,
                                        std::string_view set_pattern);

// Quotes one text the way headers are quoted in error messages: single
// quotes, or double quotes when the text holds a single quote and no double
// quote; backslashes and non-printable characters escaped.
std::string quote_repr(std::string_view text);

// The text for a terminal: every control character (C0, DEL and C1, line
// breaks and tabs included) written as \x and two lower-case hex digits, so
// that no input can move the cursor, erase a line or recolour the output.
// Everything else, bytes that are not UTF-8 included, stays as it is.
std::string escape_controls(std::string_view text);

// ['a', 'b']: the list notation of header cells in error messages.
std::string list_notation(const std::vector<std::string>& items);

}  // namespace tarven::util
