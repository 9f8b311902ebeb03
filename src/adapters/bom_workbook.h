#pragma once

// A BOM kept as an XLSX workbook (assembly houses and part search sites
// export them): its active sheet, or the one named, read with the same
// header search, aliases and grouped-reference rules as a CSV BOM.

#include <string>

#include "adapters/bom.h"

namespace tarven::adapters {

// Reads the workbook in bytes. Throws BomParseError: "Failed to open BOM
// workbook: " and the reader's text, "Worksheet '{sheet}' not found.
// Available sheets: [...]", "No active worksheet found", the header and
// row-count errors of a CSV BOM, or "Error reading worksheet '{sheet}': "
// and the reader's text.
BomReading parse_bom_workbook(std::string bytes, const BomOptions& options);

}  // namespace tarven::adapters
