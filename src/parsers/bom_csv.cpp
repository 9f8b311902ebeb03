/*
 * Passes both BOM entry points to the adapter through one wrapper that turns the adapter's parse
 * error into this namespace's own; any other exception passes through unchanged.
 */
#include "parsers/bom_csv.h"

#include "adapters/bom.h"

namespace tarven::parsers {
namespace {

template <typename Fn>
auto as_own_error(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const adapters::BomParseError& e) {
    throw BomParseError(e.what());
  }
}

}  // namespace

std::vector<models::Component> parse_bom_csv(
    const std::filesystem::path& filepath) {
  return as_own_error([&] { return adapters::parse_bom(filepath); });
}

std::vector<models::Component> parse_bom_csv_text(std::string_view text) {
  return as_own_error([&] { return adapters::parse_bom_text(text); });
}

}  // namespace tarven::parsers
