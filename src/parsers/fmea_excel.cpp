/*
 * Runs the adapter's FMEA parser with requirement identifiers switched on and rethrows its parse
 * error, message kept, as this namespace's type.
 */
#include "parsers/fmea_excel.h"

#include "adapters/fmea.h"

namespace tarven::parsers {

std::vector<models::FMEAItem> parse_fmea_excel(
    const std::filesystem::path& filepath) {
  try {
    return adapters::parse_fmea(filepath, {.requirement_ids = true, .config_hints = false});
  } catch (const adapters::FmeaParseError& e) {
    throw FmeaParseError(e.what());
  }
}

}  // namespace tarven::parsers
