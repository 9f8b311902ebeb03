#pragma once

// Filling merged ranges: every cell of a range takes the value of the
// range's top-left cell, as a spreadsheet shows it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/xlsx_reader.h"

namespace tarven::adapters::xlsx::detail {

// Copies the top-left value of each merged range into the other cells of
// the range, for rows handed to it in row order. ranges and part must
// outlive the filler.
class MergeFiller {
 public:
  MergeFiller(const std::vector<CellRange>& ranges, const std::string& part);

  // Throws XlsxError once the fills pass MAX_MERGED_FILL_CELLS.
  void fill(Row& row);

 private:
  struct Active {
    std::size_t index;
    std::optional<Cell> anchor;  // none while the top-left cell is empty
  };

  const std::vector<CellRange>& ranges_;
  const std::string& part_;
  std::vector<std::size_t> order_;  // range positions by first row
  std::size_t next_ = 0;
  std::vector<Active> active_;
  std::uint64_t filled_ = 0;
};

}  // namespace tarven::adapters::xlsx::detail
