#pragma once

// Where a BOM's header is: the first of the top rows that holds a reference
// column, so that the "Source:", "Date:" and "Component Count:" lines some
// BOM scripts write above it are passed over. For CSV text the separator
// (comma, semicolon or tab) is chosen here too, from the header record.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/csv_reader.h"

namespace tarven::adapters {

struct CsvHeader {
  char separator = ',';
  std::size_t record = 0;      // 1-based record number of the header
  std::size_t body_start = 0;  // offset of the first record below it
  CsvRecord cells;
};

// For each separator, the first record among the first HEADER_SEARCH_ROWS
// with a reference column; of these the one split into the most cells wins
// (comma, then semicolon, then tab on a tie). Throws BomParseError
// "Required column 'Reference' not found. ..." naming the record searched
// with the most filled cells, its separator and how many records were
// searched.
CsvHeader locate_csv_header(std::string_view text);

// Whether one of the record's cells names the reference column.
bool has_reference_column(const CsvRecord& record);

// The error for a BOM without a reference column: the cells of the fullest
// row searched and where they came from (split_by: "separator comma",
// "sheet 'BOM'"), and how many rows were searched.
[[noreturn]] void throw_no_reference(const CsvRecord& widest,
                                     std::size_t widest_row,
                                     const std::string& split_by,
                                     std::size_t rows_searched);

// "comma", "semicolon" or "tab".
std::string separator_name(char separator);

}  // namespace tarven::adapters
