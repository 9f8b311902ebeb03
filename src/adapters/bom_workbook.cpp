/*
 * Reads a workbook BOM in a single pass over one sheet, feeding its rows to the same row
 * conversion that CSV rows use. The sheet is chosen first, then SheetReader receives the rows in
 * turn and switches from searching to converting once it has a plan. Whether the sheet was long
 * enough and had a header is judged only in finish, after the last row, when the bounds are known.
 * Reader errors are rethrown as BomParseError with the stage that failed.
 */
#include "adapters/bom_workbook.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "adapters/bom_header.h"
#include "adapters/xlsx_reader.h"
#include "util/text.h"

namespace tarven::adapters {
namespace {

// Row cells from column A to the row's last value; missing cells are "".
CsvRecord row_texts(xlsx::Row& row) {
  // The size comes from the last cell, so cells must be in ascending column order. Columns count
  // from 1: values in A and C give three texts, the middle one empty. The texts are moved out,
  // leaving the row's cells spent.
  CsvRecord texts;
  if (row.cells.empty()) return texts;
  texts.resize(static_cast<std::size_t>(row.cells.back().column));
  for (xlsx::Cell& cell : row.cells)
    texts[static_cast<std::size_t>(cell.column - 1)] = std::move(cell.text);
  return texts;
}

std::size_t choose_sheet(const xlsx::Workbook& workbook,
                         const std::string& wanted) {
  const auto& sheets = workbook.sheets();
  if (wanted.empty()) {
    const auto active = workbook.active_sheet();
    if (!active) throw BomParseError("No active worksheet found");
    return *active;
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].name == wanted) {
      if (!sheets[i].is_worksheet)
        throw BomParseError("Sheet '" + wanted + "' is not a worksheet");
      return i;
    }
    // Names are collected on the way for the error message; they are complete only when no sheet
    // matched.
    names.push_back(sheets[i].name);
  }
  throw BomParseError(
      "Worksheet '" + wanted +
      "' not found. Available sheets: " + util::list_notation(names));
}

// Rows arrive one at a time: the top ones are held until the header is
// found among them, every later one becomes components at once.
class SheetReader {
 public:
  explicit SheetReader(const BomOptions& options) : options_(options) {}

  void on_row(xlsx::Row& row) {
    // The header row itself is not converted, as the plan is set only after this test.
    if (plan_) {
      CsvRecord texts = row_texts(row);
      const CsvFields fields(texts.begin(), texts.end());
      _row_to_components(fields, *plan_, options_,
                         static_cast<std::size_t>(row.number), read_);
      return;
    }
    // Without a plan by this row number none can be made any more, so later rows are dropped and
    // finish reports the missing header.
    if (row.number > static_cast<std::int64_t>(HEADER_SEARCH_ROWS)) return;
    top_.push_back(row_texts(row));
    top_numbers_.push_back(static_cast<std::size_t>(row.number));
    if (has_reference_column(top_.back())) {
      header_row_ = top_numbers_.back();
      plan_ = _make_row_plan(_build_column_map(top_.back()), top_.back());
    }
  }

  // To be called once, after all rows, since it moves the result out. The length check comes
  // first, so a one-row sheet is reported as too short even if it lacks a reference column.
  BomReading finish(const xlsx::SheetBounds& bounds, const std::string& sheet) {
    if (bounds.last_row < 2) throw_too_short();
    if (!plan_) throw_missing_reference(bounds, sheet);
    // A header in the sheet's last row has no data below it: header row 5 with last_row 5 is too
    // short.
    if (static_cast<std::int64_t>(header_row_) >= bounds.last_row)
      throw_too_short();
    return std::move(read_);
  }

 private:
  [[noreturn]] static void throw_too_short() {
    throw BomParseError(
        "BOM workbook must have at least a header row and one data row");
  }

  [[noreturn]] void throw_missing_reference(const xlsx::SheetBounds& bounds,
                                            const std::string& sheet) const {
    std::size_t fullest = 0;
    std::size_t most = 0;
    for (std::size_t i = 0; i < top_.size(); ++i) {
      std::size_t filled = 0;
      for (const auto& cell : top_[i])
        if (!util::trim_view(cell).empty()) ++filled;
      // Strictly greater, so the topmost of equally full rows is shown, and the first held row if
      // all are blank.
      if (filled > most) {
        most = filled;
        fullest = i;
      }
    }
    // A sheet of 12 rows reports 12 searched, a longer one no more than HEADER_SEARCH_ROWS.
    const std::size_t searched = static_cast<std::size_t>(std::min<std::int64_t>(
        bounds.last_row, static_cast<std::int64_t>(HEADER_SEARCH_ROWS)));
    throw_no_reference(top_.empty() ? CsvRecord{} : top_[fullest],
                       top_.empty() ? 1 : top_numbers_[fullest],
                       "sheet " + util::quote_repr(sheet), searched);
  }

  BomOptions options_;
  std::vector<CsvRecord> top_;
  std::vector<std::size_t> top_numbers_;
  std::size_t header_row_ = 0;
  std::optional<RowPlan> plan_;
  BomReading read_;
};

}  // namespace

BomReading parse_bom_workbook(std::string bytes, const BomOptions& options) {
  std::unique_ptr<xlsx::Workbook> workbook;
  try {
    workbook = xlsx::Workbook::from_memory(std::move(bytes));
  } catch (const xlsx::XlsxError& e) {
    throw BomParseError(std::string("Failed to open BOM workbook: ") + e.what());
  }
  const std::size_t sheet = choose_sheet(*workbook, options.sheet);
  // Refers into the workbook, which has to stay alive until finish has used the name.
  const std::string& name = workbook->sheets()[sheet].name;
  SheetReader reader(options);
  xlsx::SheetBounds bounds;
  // If reading fails midway, the components gathered so far are discarded with the reader.
  try {
    bounds =
        workbook->read_rows(sheet, [&](xlsx::Row& row) { reader.on_row(row); });
  } catch (const xlsx::XlsxError& e) {
    throw BomParseError("Error reading worksheet " + util::quote_repr(name) +
                        ": " + e.what());
  }
  return reader.finish(bounds, name);
}

}  // namespace tarven::adapters
