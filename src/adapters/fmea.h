#pragma once

// Reads a design FMEA worksheet (AIAG & VDA layout) from an XLSX workbook
// into FMEA items. The header row is found among the first ten rows and the
// columns are recognised by their header texts (English and Japanese).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/xlsx_reader.h"
#include "models/canonical.h"
#include "util/errors.h"

namespace tarven::adapters {

struct FmeaParseError : Error {
  using Error::Error;
};

// The columns a header can name, in the order of the alias table; the order
// decides which field takes a cell first.
enum class FmeaField {
  FMEA_ID,
  ITEM,
  FUNCTION,
  FAILURE_MODE,
  FAILURE_EFFECT,
  FAILURE_CAUSE,
  SEVERITY,
  OCCURRENCE,
  DETECTION,
  AP,
  PREVENTION_CONTROL,
  DETECTION_CONTROL,
  LINKED_COMPONENTS,
  REQUIREMENT_IDS,  // recognised only with FmeaReadOptions::requirement_ids
};
inline constexpr std::size_t FMEA_FIELD_COUNT = 14;

// "fmea_id", "item", ...: the field names of the alias table.
std::string to_string(FmeaField field);

// What a reading takes beyond the gate check's columns. The change-based
// checker's FMEA reader also reads the requirement-id column; without the
// option such a column is not recognised and requirement_ids stay empty.
struct FmeaReadOptions {
  bool requirement_ids = false;
  // Field to the header text of its column (compared trimmed, lower-cased,
  // with runs of white space as one blank). A mapped field takes the
  // leftmost such cell, and neither it nor that cell takes part in the
  // alias passes.
  std::vector<std::pair<FmeaField, std::string>> columns;
  // The worksheet to read, by name in any letter case; "" reads the active
  // one.
  std::string sheet;
  // The header's 1-based row number; none searches the first ten rows.
  std::optional<std::int64_t> header_row;
  // Header errors name the .tarven.yml key that fixes them. The change-based
  // checker reads no configuration and keeps the plain messages.
  bool config_hints = true;
};

// The field of a name of the alias table ("severity"); nothing for others.
std::optional<FmeaField> fmea_field_named(std::string_view name);

// The 0-based column of each field; a field without a column has none.
struct FmeaColumnMap {
  std::array<std::optional<std::size_t>, FMEA_FIELD_COUNT> columns;

  std::optional<std::size_t>& operator[](FmeaField field) {
    return columns[static_cast<std::size_t>(field)];
  }
  const std::optional<std::size_t>& operator[](FmeaField field) const {
    return columns[static_cast<std::size_t>(field)];
  }
  bool operator==(const FmeaColumnMap&) const = default;
};

// The items of the workbook's active sheet (or the one the options name),
// in worksheet order. Throws FileNotFoundError when nothing exists at the
// path and FmeaParseError for every other failure; never returns part of a
// sheet.
std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath,
                                         const FmeaReadOptions& options = {});

struct FmeaRead {
  std::vector<models::FMEAItem> items;
  // What the checks could not see, in words for the report's "Not checked"
  // list: a missing occurrence or detection column, rating cells without a
  // number (each read as 1, which hides a finding but never makes one).
  std::vector<std::string> not_checked;
};

// parse_fmea with what the reading could not take as written.
FmeaRead read_fmea(const std::filesystem::path& filepath,
                   const FmeaReadOptions& options = {});

// Steps of the reading, open for tests. Rows are lists of trimmed cell texts.

// Reads a whole sheet held in memory; parse_fmea streams the same steps.
// Throws FmeaParseError with the message that follows "Error parsing
// worksheet: ".
std::vector<models::FMEAItem> _parse_worksheet(
    const xlsx::Sheet& sheet, const FmeaReadOptions& options = {});

// Index of the header among the first max_search rows; nothing when none
// qualifies.
std::optional<std::size_t> _find_header_row(
    const std::vector<std::vector<std::string>>& rows,
    std::size_t max_search = 10);

// Exact matches first, then substring matches of the aliases of three or
// more characters; in the second pass one cell may serve several fields.
FmeaColumnMap _build_fmea_column_map(const std::vector<std::string>& header,
                                     const FmeaReadOptions& options = {});

// The item of one row below the header; nothing when its failure mode is
// empty. Throws FmeaParseError when a rating is infinite or out of range.
std::optional<models::FMEAItem> _row_to_fmea_item(
    const std::vector<std::string>& row, const FmeaColumnMap& column_map,
    std::int64_t row_idx);

}  // namespace tarven::adapters
