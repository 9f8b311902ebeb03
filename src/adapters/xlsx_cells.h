#pragma once

// Cell references and the texts of cell values: the steps behind the
// public column_number, real_text and parse_decimal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarven::adapters::xlsx::detail {

struct CellRef {
  std::int64_t column = 0;
  std::int64_t row = 0;
};

// "B3"; nothing for a text that is no reference. A row beyond the sheet
// fails too; a missing row number reads as row 0.
std::optional<CellRef> parse_cell_ref(std::string_view ref);

// 1 is "A", 16384 is "XFD".
std::string column_letters(std::int64_t column);

// Without the XML white space (blank, tab, line feed, carriage return) at
// either end.
std::string_view trim_xml_space(std::string_view s);

// An optional sign and decimal digits only.
bool is_integer_text(std::string_view s);

// Decimal digits without a plus sign or leading zeros ("-0" is "0").
// REQUIRES: is_integer_text(s).
std::string canonical_integer(std::string_view s);

}  // namespace tarven::adapters::xlsx::detail
