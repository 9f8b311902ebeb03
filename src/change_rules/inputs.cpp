/*
 * Routes the change checker's BOM and FMEA reads through the input adapters and turns the
 * adapters' parse errors into this namespace's own types.
 */
#include "change_rules/inputs.h"

#include "adapters/bom.h"
#include "adapters/fmea.h"

namespace tarven::change_rules {
namespace {

// Inside this namespace the unqualified names in the throws mean the local types. Only the message
// is carried over; exceptions other than the two parse errors pass through unchanged.
template <typename Fn>
auto as_own_error(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const adapters::BomParseError& e) {
    throw BomParseError(e.what());
  } catch (const adapters::FmeaParseError& e) {
    throw FmeaParseError(e.what());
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

std::vector<models::FMEAItem> parse_fmea_excel(
    const std::filesystem::path& filepath) {
  return as_own_error([&] {
    return adapters::parse_fmea(
        filepath, {.requirement_ids = true, .config_hints = false});
  });
}

}  // namespace tarven::change_rules
