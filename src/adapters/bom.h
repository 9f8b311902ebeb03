#pragma once

// The BOM adapter: a bill of materials exported as CSV (comma, semicolon or
// tab separated; UTF-8, ISO-8859-1 or UTF-16) or kept as an XLSX workbook,
// one canonical Component per designator. The header is the first of the
// first rows that holds a reference column, so the preamble of a BOM script
// is passed over. Columns are recognised by their header text through a
// fixed alias table; columns it does not recognise are kept in
// extra_fields.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/csv_reader.h"
#include "models/canonical.h"
#include "util/errors.h"

namespace tarven::adapters {

struct BomParseError : Error {
  using Error::Error;
};

// One target field and the header texts that select it (trimmed and
// lower-cased before comparing, so every alias is lower case).
struct ColumnAlias {
  std::string field;
  std::vector<std::string> aliases;
};

// Fields in table order: reference, value, footprint, part_number,
// manufacturer, description, quantity, category. No alias belongs to two
// fields. quantity is stored nowhere; it is compared with the number of
// designators of its row.
const std::vector<ColumnAlias>& column_aliases();

// Whether a header cell names the reference column: an alias of the table,
// or a "Ref. Des."-style spelling of one (dots dropped, underscores and
// hyphens read as blanks).
bool is_reference_header(std::string_view cell);

// How many rows at the top of a BOM are searched for its header.
inline constexpr std::size_t HEADER_SEARCH_ROWS = 20;

struct BomOptions {
  // One component per designator of a grouped reference cell ("R1, R2",
  // "R1-R4"); false keeps one component per row, its reference as written.
  bool split_references = true;
  // The worksheet of a workbook BOM; "" reads the active sheet.
  std::string sheet;
};

// A row whose quantity column disagrees with the designators it lists.
struct QuantityMismatch {
  std::size_t row = 0;  // CSV record or worksheet row number
  std::string reference;
  std::string quantity;
  std::size_t designators = 0;
  bool operator==(const QuantityMismatch&) const = default;
};

// Only the first rows whose quantity disagrees are kept in full: a BOM
// where every row disagrees must not cost a record per row.
inline constexpr std::size_t MAX_QUANTITY_MISMATCHES = 100;

struct BomReading {
  std::vector<models::Component> components;
  // The first MAX_QUANTITY_MISMATCHES of them, in row order.
  std::vector<QuantityMismatch> quantity_mismatches;
  // All of them.
  std::size_t quantity_mismatch_count = 0;
};

// One line per mismatch, for the log and for the report's list of what was
// not checked: "BOM row 7 ('R1, R2'): quantity 3, but 2 designators".
std::string describe(const QuantityMismatch& mismatch);

// Field to 0-based column; a field has at most one column and a column at
// most one field.
struct ColumnMap {
  // Indexed like column_aliases().
  std::vector<std::optional<std::size_t>> columns =
      std::vector<std::optional<std::size_t>>(column_aliases().size());

  // The column of a field ("reference", "part_number", ...); nothing when
  // the header has none.
  std::optional<std::size_t> column_of(std::string_view field) const;
  bool maps_column(std::size_t column) const;
  bool operator==(const ColumnMap&) const = default;
};

// Reads the components of the BOM at filepath, in file order, with the
// default options. Throws FileNotFoundError ("File not found: " and the
// path) when nothing is there and BomParseError, its message starting with
// the path and ": ", for a malformed BOM; other file-system failures (a
// folder, no permission) pass through as std::filesystem::filesystem_error.
std::vector<models::Component> parse_bom(const std::filesystem::path& filepath);

// The same with options, and the rows whose quantity disagrees.
BomReading read_bom(const std::filesystem::path& filepath,
                    const BomOptions& options = {});

// The same over the file's bytes already read (so that a caller hashing
// them parses the very same bytes); filepath names the file in errors and
// its extension tells a workbook (.xlsx, .xlsm) besides the zip signature.
BomReading read_bom_bytes(std::string bytes,
                          const std::filesystem::path& filepath,
                          const BomOptions& options = {});

// From CSV text already decoded. Throws BomParseError, without a file name;
// nothing is returned in part.
std::vector<models::Component> parse_bom_text(std::string_view text);
BomReading parse_bom_table(std::string_view text,
                           const BomOptions& options = {});

// read_bom_bytes' text form, for the file at filepath. Throws like
// parse_bom.
std::string read_bom_text(const std::filesystem::path& filepath);

// The steps of parse_bom_text, public so that other BOM readers can share
// them.

// Each header cell, trimmed and lower-cased, goes to the first field in
// table order that lists it and has no column yet; a later column naming an
// already mapped field stays unmapped.
ColumnMap _build_column_map(const CsvRecord& header);

// The record's component, with trimmed cell values ("" where the record is
// too short) and non-empty unmapped cells in extra_fields under their
// trimmed header text. Nothing when the reference is empty. The reference
// is the cell as written; _row_to_components splits it.
std::optional<models::Component> _row_to_component(const CsvFields& row,
                                                   const ColumnMap& column_map,
                                                   const CsvRecord& header);

// What one header asks of every row, worked out once: the column of each
// stored field, the unmapped columns with their trimmed header text, and
// the comment column that stands in for a missing value column.
struct RowPlan {
  std::optional<std::size_t> reference;
  std::optional<std::size_t> quantity;
  std::vector<std::pair<std::string models::Component::*, std::size_t>> fields;
  std::vector<std::pair<std::size_t, std::string>> extras;
};
RowPlan _make_row_plan(const ColumnMap& column_map, const CsvRecord& header);

// Appends the row's components (one per designator when options split
// references, else one) and notes a quantity that disagrees. row_number
// names the row in that note. Nothing for an empty reference.
void _row_to_components(const CsvFields& row, const RowPlan& plan,
                        const BomOptions& options, std::size_t row_number,
                        BomReading& out);

}  // namespace tarven::adapters
