#pragma once

// The change-based checker's readers of the old and new BOM and FMEA. They
// read exactly as the input adapters do (same aliases, encodings, skipped
// rows, header search and messages), with two differences: their own error
// types, so callers of the checker can tell its failures from a gate
// check's, and the FMEA's requirement identifiers, which the change rule
// SAFETY_REQ_TEST needs.

#include <filesystem>
#include <string_view>
#include <vector>

#include "models/canonical.h"
#include "util/errors.h"

namespace tarven::change_rules {

// Distinct from adapters::BomParseError; same messages.
struct BomParseError : Error {
  using Error::Error;
};

// Distinct from adapters::FmeaParseError; same messages.
struct FmeaParseError : Error {
  using Error::Error;
};

// The components of the BOM at filepath, in file order. Throws
// FileNotFoundError ("File not found: " and the path) or BomParseError;
// other file-system failures pass through.
std::vector<models::Component> parse_bom_csv(
    const std::filesystem::path& filepath);

// The same from decoded CSV text. Throws BomParseError.
std::vector<models::Component> parse_bom_csv_text(std::string_view text);

// The items of the workbook's active sheet, in worksheet order. A column
// headed "requirement", "requirement id", "req id" or "要求" fills
// requirement_ids: the cell split at every run of commas, semicolons and
// white space, order kept. Throws FileNotFoundError or FmeaParseError.
std::vector<models::FMEAItem> parse_fmea_excel(
    const std::filesystem::path& filepath);

}  // namespace tarven::change_rules
