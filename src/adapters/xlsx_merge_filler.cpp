/*
 * Spreads the top-left cell of each merged range over the rows that reach fill. A cursor walks the
 * ranges by first row, and a range stays in active_ with its copied anchor until its last row has
 * passed, so rows must come in ascending order and one filler serves one pass over a sheet. With
 * B2:C3 and a value in B2, row 2 gains C2 and row 3 gains B3 and C3.
 */
#include "adapters/xlsx_merge_filler.h"

#include <algorithm>
#include <iterator>

namespace tarven::adapters::xlsx::detail {

MergeFiller::MergeFiller(const std::vector<CellRange>& ranges,
                         const std::string& part)
    : ranges_(ranges), part_(part) {
  order_.resize(ranges.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  // Positions are sorted instead of the ranges because a.index + 1 is the mark written to the
  // cells.
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::size_t a, std::size_t b) {
                     return ranges_[a].first_row < ranges_[b].first_row;
                   });
}

void MergeFiller::fill(Row& row) {
  while (next_ < order_.size() &&
         ranges_[order_[next_]].first_row <= row.number) {
    active_.push_back({order_[next_++], std::nullopt});
  }
  std::erase_if(active_, [&](const Active& a) {
    return ranges_[a.index].last_row < row.number;
  });
  if (active_.empty()) return;
  std::vector<Cell> fills;
  for (Active& a : active_) {
    const CellRange& range = ranges_[a.index];
    const auto marker = static_cast<std::uint32_t>(a.index + 1);
    if (row.number == range.first_row) {
      for (Cell& cell : row.cells) {
        if (cell.column != range.first_column) continue;
        // Marked before it is copied, so the fills carry the mark too.
        cell.merged = marker;
        a.anchor = cell;
      }
    }
    // Without an anchor the row keeps its own cells under the range.
    if (!a.anchor) continue;
    for (std::int64_t column = range.first_column; column <= range.last_column;
         ++column) {
      if (row.number == range.first_row && column == range.first_column)
        continue;
      if (++filled_ > MAX_MERGED_FILL_CELLS) {
        throw XlsxError("merged ranges in " + part_ + " cover more than " +
                        std::to_string(MAX_MERGED_FILL_CELLS) + " cells");
      }
      Cell& copy = fills.emplace_back(*a.anchor);
      copy.column = column;
    }
  }
  if (fills.empty()) return;
  // What the file holds under a merged range is hidden in a spreadsheet;
  // the range's value replaces it.
  std::sort(fills.begin(), fills.end(),
            [](const Cell& a, const Cell& b) { return a.column < b.column; });
  const auto filled = [&](const Cell& cell) {
    return std::binary_search(
        fills.begin(), fills.end(), cell,
        [](const Cell& a, const Cell& b) { return a.column < b.column; });
  };
  // Hidden cells go first, so that the merge below joins two lists sorted by column that share
  // none.
  std::erase_if(row.cells, filled);
  const auto own = static_cast<std::ptrdiff_t>(row.cells.size());
  row.cells.insert(row.cells.end(), std::make_move_iterator(fills.begin()),
                   std::make_move_iterator(fills.end()));
  std::inplace_merge(
      row.cells.begin(), row.cells.begin() + own, row.cells.end(),
      [](const Cell& a, const Cell& b) { return a.column < b.column; });
}

}  // namespace tarven::adapters::xlsx::detail
