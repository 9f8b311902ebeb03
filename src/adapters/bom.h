#pragma once

// The BOM adapter: a bill of materials exported as CSV by any design tool,
// one canonical Component per line. Columns are recognised by their header
// text through a fixed alias table; columns it does not recognise are kept
// in extra_fields.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
// fields. quantity is recognised but stored nowhere.
const std::vector<ColumnAlias>& column_aliases();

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

// Reads the components of the BOM at filepath, in file order. Throws
// FileNotFoundError ("File not found: " and the path) when nothing is there
// and BomParseError for a malformed BOM; other file-system failures (a
// folder, no permission) pass through as std::filesystem::filesystem_error.
std::vector<models::Component> parse_bom(const std::filesystem::path& filepath);

// The same from CSV text already decoded. Throws BomParseError; nothing is
// returned in part.
std::vector<models::Component> parse_bom_text(std::string_view text);

// The file's text as every BOM reader sees it: UTF-8 with a leading
// byte-order mark dropped or, when the bytes are not valid UTF-8, the whole
// file read as ISO-8859-1 (the mark then stays); CR LF and lone CR become LF.
// Throws like parse_bom.
std::string read_bom_text(const std::filesystem::path& filepath);

// The steps of parse_bom_text, public so that other BOM readers can share
// them.

// Each header cell, trimmed and lower-cased, goes to the first field in
// table order that lists it and has no column yet; a later column naming an
// already mapped field stays unmapped.
ColumnMap _build_column_map(const CsvRecord& header);

// The record's component, with trimmed cell values ("" where the record is
// too short) and non-empty unmapped cells in extra_fields under their
// trimmed header text. Nothing when the reference is empty.
std::optional<models::Component> _row_to_component(const CsvFields& row,
                                                   const ColumnMap& column_map,
                                                   const CsvRecord& header);

}  // namespace tarven::adapters
