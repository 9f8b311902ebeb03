/*
 * Turns separately parsed pieces into one ordered stream of rows; the last row number and the
 * bounds carry over between calls, so pieces must be delivered one at a time in document order.
 */
#include "adapters/xlsx_sequencer.h"

#include <algorithm>

#include "adapters/xlsx_merge_filler.h"

namespace tarven::adapters::xlsx::detail {

Sequencer::Sequencer(const std::string& part,
                     const std::function<void(Row&)>& on_row,
                     MergeFiller* filler)
    : part_(part), on_row_(on_row), filler_(filler) {}

void Sequencer::deliver(ParsedPiece& piece) {
  for (Row& row : piece.rows) {
    // Numbering continues across pieces: after row 7 an unnumbered row becomes 8, and the sheet's
    // first becomes 1.
    const std::int64_t number = row.number == 0 ? previous_row_ + 1 : row.number;
    if (number > MAX_ROWS) {
      throw XlsxError("row " + std::to_string(number) + " in " + part_ +
                      " lies outside the sheet (rows 1 to 1048576)");
    }
    // Equality counts too, so a repeated row number is rejected.
    if (number <= previous_row_) {
      throw XlsxError("row " + std::to_string(number) + " in " + part_ +
                      " follows row " + std::to_string(previous_row_) +
                      ": rows out of order");
    }
    previous_row_ = number;
    row.number = number;
    bounds_.last_row = std::max(bounds_.last_row, number);
    // A row without cells has already advanced the numbering and last_row, but reaches neither
    // filler nor callback.
    if (row.cells.empty()) continue;
    if (filler_) filler_->fill(row);
    on_row_(row);
  }
  bounds_.last_row = std::max(bounds_.last_row, piece.bounds.last_row);
  bounds_.last_column = std::max(bounds_.last_column, piece.bounds.last_column);
  bounds_.merged.insert(bounds_.merged.end(), piece.bounds.merged.begin(),
                        piece.bounds.merged.end());
  // Rethrown last, so the rows parsed before the failure are delivered first.
  if (piece.error) std::rethrow_exception(piece.error);
}

}  // namespace tarven::adapters::xlsx::detail
