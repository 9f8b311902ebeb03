#pragma once

// The change-based checker's BOM reader. It reads a BOM exactly as the BOM
// adapter does (same aliases, encodings, skipped rows and messages) and
// differs only in its error type, so callers of the checker can tell its
// failures from a gate check's.

#include <filesystem>
#include <string_view>
#include <vector>

#include "models/canonical.h"
#include "util/errors.h"

namespace tarven::parsers {

// Distinct from adapters::BomParseError; same messages.
struct BomParseError : Error {
  using Error::Error;
};

// The components of the BOM at filepath, in file order. Throws
// FileNotFoundError ("File not found: " and the path) or BomParseError;
// other file-system failures pass through.
std::vector<models::Component> parse_bom_csv(
    const std::filesystem::path& filepath);

// The same from decoded CSV text. Throws BomParseError.
std::vector<models::Component> parse_bom_csv_text(std::string_view text);

}  // namespace tarven::parsers
