#pragma once

// Worksheet rows: one piece of sheet data, complete elements in document
// order, parsed into rows of cells.

#include <exception>
#include <string>
#include <vector>

#include "adapters/xlsx_reader.h"

namespace tarven::adapters::xlsx::detail {

class SharedStrings;

// One piece of the sheet data: complete elements in document order.
struct ParsedPiece {
  std::vector<Row> rows;
  SheetBounds bounds;        // from the dimension and the cells of this piece
  std::exception_ptr error;  // the rows before the failure are kept
};

// Parses one piece of sheet data where it lies; safe to run on any thread,
// since it only reads the workbook's tables. A row without an r attribute
// is numbered 0 and no order is checked: Sequencer does both when the
// pieces are put back together.
ParsedPiece parse_piece(std::string& xml, const std::string& part,
                        const SharedStrings& strings,
                        const std::vector<bool>& date_styles, bool date1904);

}  // namespace tarven::adapters::xlsx::detail
