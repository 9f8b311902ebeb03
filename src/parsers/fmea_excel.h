#pragma once

// The change-based checker's FMEA reader: the FMEA workbook adapter's rules
// (workbook access, header search, column mapping, row conversion, messages)
// plus one column more, the requirement identifiers that the change rule
// SAFETY_REQ_TEST needs.

#include <filesystem>
#include <vector>

#include "models/canonical.h"
#include "util/errors.h"

namespace tarven::parsers {

// Distinct from adapters::FmeaParseError; same messages.
struct FmeaParseError : Error {
  using Error::Error;
};

// The items of the workbook's active sheet, in worksheet order. A column
// headed "requirement", "requirement id", "req id" or "要求" fills
// requirement_ids: the cell split at every run of commas, semicolons and
// white space, order kept. Throws FileNotFoundError or FmeaParseError.
std::vector<models::FMEAItem> parse_fmea_excel(
    const std::filesystem::path& filepath);

}  // namespace tarven::parsers
