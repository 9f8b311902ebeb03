/*
 * Finds the header of a CSV BOM and its separator together, by reading the top of the text once
 * per candidate separator. Each pass stops at its first record with a reference column, and the
 * passes then compete on cell count. The fullest record seen in any pass is remembered alongside,
 * so that a failed search can show what was there.
 */
#include "adapters/bom_header.h"

#include <algorithm>

#include "adapters/bom.h"
#include "util/text.h"

namespace tarven::adapters {
namespace {

// The order settles ties, because a later separator has to beat the best so far by at least one
// cell.
constexpr char SEPARATORS[] = {',', ';', '\t'};

std::size_t filled_cells(const CsvRecord& record) {
  return static_cast<std::size_t>(
      std::count_if(record.begin(), record.end(), [](const std::string& cell) {
        return !util::trim_view(cell).empty();
      }));
}

// The record with the most filled cells met so far (a header fills all of
// its cells, data rows seldom do), kept for the message when no header is
// found.
struct Widest {
  CsvRecord cells;
  std::size_t filled = 0;
  std::size_t record = 0;
  char separator = ',';
};

}  // namespace

std::string separator_name(char separator) {
  switch (separator) {
    case ';':
      return "semicolon";
    case '\t':
      return "tab";
    default:
      return "comma";
  }
}

void throw_no_reference(const CsvRecord& widest, std::size_t widest_row,
                        const std::string& split_by, std::size_t rows_searched) {
  throw BomParseError(
      "Required column 'Reference' not found. Available columns: " +
      util::list_notation(widest) + " (row " + std::to_string(widest_row) +
      ", " + split_by + "; searched rows 1-" + std::to_string(rows_searched) +
      ")");
}

CsvHeader locate_csv_header(std::string_view text) {
  std::optional<CsvHeader> best;
  Widest widest;
  std::size_t searched = 0;
  for (const char separator : SEPARATORS) {
    CsvReader reader(text, 0, separator);
    CsvRecord record;
    // record_number is tested before next, so no record past the limit is read.
    while (reader.record_number() < HEADER_SEARCH_ROWS && reader.next(record)) {
      searched = std::max(searched, reader.record_number());
      const std::size_t filled = filled_cells(record);
      // The first record is taken even when all its cells are blank; after that only a strictly
      // fuller one replaces it.
      if (widest.record == 0 || filled > widest.filled)
        widest = {record, filled, reader.record_number(), separator};
      if (!has_reference_column(record)) continue;
      // A header "Ref;Value;Qty" is one cell when split by commas and three by semicolons. The
      // cell count also decides when a reference cell is recognised under several separators.
      if (!best || record.size() > best->cells.size())
        best = CsvHeader{.separator = separator,
                         .record = reader.record_number(),
                         .body_start = reader.position(),
                         .cells = record};
      break;
    }
  }
  if (!best)
    throw_no_reference(widest.cells, widest.record,
                       "separator " + separator_name(widest.separator),
                       searched);
  return *best;
}

bool has_reference_column(const CsvRecord& record) {
  return std::any_of(record.begin(), record.end(), [](const std::string& cell) {
    return is_reference_header(cell);
  });
}

}  // namespace tarven::adapters
