#pragma once

// Puts the parsed pieces of a sheet back together in document order.

#include <cstdint>
#include <functional>
#include <string>

#include "adapters/xlsx_reader.h"
#include "adapters/xlsx_rows.h"

namespace tarven::adapters::xlsx::detail {

class MergeFiller;

// Numbers rows that have no r attribute, checks the order, and hands out the
// rows with a value, merged ranges filled when a filler is given. part,
// on_row and filler must outlive the sequencer.
class Sequencer {
 public:
  Sequencer(const std::string& part, const std::function<void(Row&)>& on_row,
            MergeFiller* filler = nullptr);

  // Hands out the rows of the next piece, then rethrows the failure that
  // ended its parsing, if any. Throws XlsxError for rows out of order or
  // beyond the sheet.
  void deliver(ParsedPiece& piece);

  SheetBounds bounds() const { return bounds_; }

 private:
  const std::string& part_;
  const std::function<void(Row&)>& on_row_;
  MergeFiller* filler_;
  std::int64_t previous_row_ = 0;
  SheetBounds bounds_;
};

}  // namespace tarven::adapters::xlsx::detail
