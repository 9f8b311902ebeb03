#pragma once

// A read-only XLSX workbook reader: the zip container through libzip, every
// XML part through pugixml. Worksheets and the shared-string table are
// inflated and parsed in pieces as they stream out of the container, so a
// large sheet never sits in memory whole and its cells are kept sparse.
//
// Cell text forms (Cell::text):
//   text             as stored (rich-text runs joined, _xHHHH_ escapes decoded)
//   whole number     decimal digits: "7", "-3" (a number written without a
//                    decimal point or exponent)
//   real number      the shortest text that reads back to the same value,
//                    ".0" for a whole real: "7.0", "7.5", "1e-05", "1e+16"
//   truth value      "TRUE" or "FALSE"
//   date and time    "2024-03-15" at midnight, "2024-06-01 14:30:00" otherwise,
//                    "14:30:00" for a time without a date (serial below 1);
//                    ".mmm" or ".ffffff" is added when the seconds have a
//                    fraction. Serial numbers are rounded to the millisecond.
//   error            the error code as stored: "#DIV/0!"
//
// Inflation limits (a zip bomb fails instead of exhausting memory or time):
// the declared and the actual inflated size of a worksheet may not exceed
// MAX_WORKSHEET_BYTES, of the shared-string table MAX_SHARED_STRINGS_BYTES,
// and of every other part (workbook, relationships, styles)
// MAX_SMALL_PART_BYTES.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.h"

namespace tarven::adapters::xlsx {

// Every failure of the reader; the message says what is wrong with the file.
struct XlsxError : Error {
  using Error::Error;
};

inline constexpr std::uint64_t MAX_WORKSHEET_BYTES = 1ULL << 30;
inline constexpr std::uint64_t MAX_SHARED_STRINGS_BYTES = 256ULL << 20;
inline constexpr std::uint64_t MAX_SMALL_PART_BYTES = 32ULL << 20;

// The largest sheet a spreadsheet can address: XFD1048576.
inline constexpr std::int64_t MAX_ROWS = 1048576;
inline constexpr std::int64_t MAX_COLUMNS = 16384;

enum class CellKind { EMPTY, TEXT, INTEGER, REAL, BOOLEAN, DATE_TIME, ERROR };

struct Cell {
  // 1-based column: A is 1.
  std::int64_t column = 0;
  CellKind kind = CellKind::EMPTY;
  // For a cell of a merged range (its top-left cell included) when merged
  // ranges are filled: the range's 1-based position in SheetBounds::merged.
  // 0 otherwise.
  std::uint32_t merged = 0;
  std::string text;
  // The stored number of INTEGER, REAL, BOOLEAN (0 or 1) and DATE_TIME
  // (days since the workbook's epoch; 0 for ISO dates) cells.
  double number = 0;
  bool operator==(const Cell&) const = default;
};

// One row of the sheet. Only cells that hold a value are listed, in column
// order; every other cell of the row reads as empty.
struct Row {
  std::int64_t number = 0;
  std::vector<Cell> cells;
};

// A rectangle of cells, 1-based, both corners included.
struct CellRange {
  std::int64_t first_row = 0;
  std::int64_t first_column = 0;
  std::int64_t last_row = 0;
  std::int64_t last_column = 0;
  bool operator==(const CellRange&) const = default;
};

// "B3:D5".
std::string to_string(const CellRange& range);

// The extent of a sheet: its last row and last column (1-based; 0 for an
// empty sheet), from its dimension element and every row and cell present,
// empty styled cells included; and its merged ranges of more than one cell,
// in file order. A sheet lists its merged ranges after its rows, so they are
// known only once every row has been read.
struct SheetBounds {
  std::int64_t last_row = 0;
  std::int64_t last_column = 0;
  std::vector<CellRange> merged;
  bool operator==(const SheetBounds&) const = default;
};

// Filling merged ranges may add at most this many cells to one reading, so
// that a few huge ranges cannot exhaust memory.
inline constexpr std::uint64_t MAX_MERGED_FILL_CELLS = 1ULL << 20;

// A whole sheet held sparsely: rows without a value are not stored.
struct Sheet {
  SheetBounds bounds;
  std::vector<Row> rows;

  // The cell at 1-based row and column; an empty cell when there is none.
  const Cell& cell(std::int64_t row, std::int64_t column) const;
  // Row texts from column A to the last column, for rows 1 to the last row.
  // Only for small sheets: the result is dense.
  std::vector<std::vector<std::string>> dense_texts() const;
};

struct SheetInfo {
  std::string name;
  // Path of the sheet's part inside the container ("xl/worksheets/sheet1.xml");
  // empty when the workbook's relationships name none.
  std::string part;
  // False for chart and dialog sheets, which have no cells.
  bool is_worksheet = true;
};

class Workbook {
 public:
  // Opens the container and reads the workbook, its relationships, styles
  // and shared strings. Throws XlsxError when the file is not a readable
  // XLSX workbook.
  explicit Workbook(const std::filesystem::path& path);
  // The same over the bytes of a workbook file already in memory.
  static std::unique_ptr<Workbook> from_memory(std::string bytes);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // The sheets in workbook order.
  const std::vector<SheetInfo>& sheets() const;

  // Index of the sheet that was selected when the workbook was saved
  // (bookViews/workbookView@activeTab, the first sheet when it is absent);
  // nothing when that is no worksheet or the workbook has no sheets.
  std::optional<std::size_t> active_sheet() const;

  // Streams the rows of a sheet that hold at least one value, in row order,
  // and returns the sheet's extent. The reader never looks at a row again
  // once on_row has it, so on_row may move its cells away. Throws XlsxError
  // for a damaged part, and for fills beyond MAX_MERGED_FILL_CELLS.
  //
  // With fill (the merged ranges of an earlier reading of the same sheet),
  // every cell of a merged range takes the value of the range's top-left
  // cell, which replaces what the file holds there, and is marked with the
  // range. Rows without a value of their own are still left out.
  SheetBounds read_rows(std::size_t sheet,
                        const std::function<void(Row&)>& on_row,
                        const std::vector<CellRange>& fill = {});

  // The whole sheet, sparse, its merged ranges filled as read_rows fills them.
  Sheet read_sheet(std::size_t sheet);

  // Releases the container; further reads fail. Called by the destructor.
  void close();

 private:
  struct State;
  explicit Workbook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "A" is 1, "XFD" is 16384; nothing for a text that is no column name.
std::optional<std::int64_t> column_number(std::string_view letters);

// The shortest text that reads back to the same real, with ".0" for a
// whole value and an exponent below 1e-4 and from 1e16 on: "7.0", "0.0001",
// "1e-05", "1e+16", "inf", "nan".
std::string real_text(double value);

// Reads a decimal real: optional sign, digits with an optional decimal
// point, optional exponent, or inf, infinity and nan in any letter case.
// Nothing for any other text (hexadecimal, blanks, thousands separators).
// A value too large for a double reads as infinite.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace tarven::adapters::xlsx
