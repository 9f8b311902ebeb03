#include "adapters/bom.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/file.h"
#include "util/text.h"

namespace tarven::adapters {
namespace {
namespace fs = std::filesystem;
using models::Component;

// Where each field of column_aliases() lands in a Component, in table
// order; quantity lands nowhere.
std::string Component::* const FIELD_MEMBERS[] = {
    &Component::reference,    &Component::value,
    &Component::footprint,    &Component::part_number,
    &Component::manufacturer, &Component::description,
    nullptr,                  &Component::category};
constexpr std::size_t REFERENCE = 0;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string_view cell_at(const CsvRecord& row,
                         const std::optional<std::size_t>& column) {
  if (!column || *column >= row.size()) return {};
  return util::trim_view(row[*column]);
}

bool is_blank(const CsvRecord& row) {
  for (const auto& cell : row)
    if (!util::trim_view(cell).empty()) return false;
  return true;
}

// CR LF and lone CR become LF, in place: one pass, and none at all for the
// usual file without a CR.
void normalize_newlines_in_place(std::string& text) {
  const void* first = std::memchr(text.data(), '\r', text.size());
  if (first == nullptr) return;
  std::size_t out = static_cast<std::size_t>(
      static_cast<const char*>(first) - text.data());
  for (std::size_t in = out; in < text.size(); ++in) {
    const char c = text[in];
    if (c == '\r') {
      text[out++] = '\n';
      if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
    } else {
      text[out++] = c;
    }
  }
  text.resize(out);
}

// Nothing at the path is the one failure reported as not found; a path that
// cannot even be looked at (no permission on a folder) passes through.
void require_exists(const fs::path& filepath) {
  std::error_code ec;
  const fs::file_status status = fs::status(filepath, ec);
  if (ec && ec != std::errc::no_such_file_or_directory &&
      ec != std::errc::not_a_directory)
    throw fs::filesystem_error("cannot access file", filepath, ec);
  if (!fs::exists(status))
    throw FileNotFoundError("File not found: " + filepath.string());
}

}  // namespace

const std::vector<ColumnAlias>& column_aliases() {
  static const std::vector<ColumnAlias> table = {
      {"reference",
       {"reference", "ref", "refdes", "designator", "references", "ref des"}},
      {"value", {"value", "val", "part value"}},
      {"footprint", {"footprint", "package", "fp"}},
      {"part_number",
       {"part number", "partnumber", "mpn", "mfr part",
        "manufacturer part number", "mfg part", "p/n", "part no",
        "part_number"}},
      {"manufacturer", {"manufacturer", "mfr", "mfg", "vendor", "make"}},
      {"description", {"description", "desc", "comment", "remarks"}},
      {"quantity", {"quantity", "qty", "count"}},
      {"category", {"category", "type", "part type", "component type"}}};
  return table;
}

std::optional<std::size_t> ColumnMap::column_of(std::string_view field) const {
  const auto& table = column_aliases();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].field == field) return columns[i];
  return std::nullopt;
}

bool ColumnMap::maps_column(std::size_t column) const {
  for (const auto& mapped : columns)
    if (mapped == column) return true;
  return false;
}

ColumnMap _build_column_map(const CsvRecord& header) {
  const auto& table = column_aliases();
  ColumnMap map;
  for (std::size_t column = 0; column < header.size(); ++column) {
    const std::string key = util::to_lower(util::trim_view(header[column]));
    for (std::size_t field = 0; field < table.size(); ++field) {
      if (map.columns[field]) continue;
      const auto& aliases = table[field].aliases;
      if (std::find(aliases.begin(), aliases.end(), key) != aliases.end()) {
        map.columns[field] = column;
        break;
      }
    }
  }
  return map;
}

std::optional<Component> _row_to_component(const CsvRecord& row,
                                           const ColumnMap& column_map,
                                           const CsvRecord& header) {
  const std::string_view reference = cell_at(row, column_map.columns[REFERENCE]);
  if (reference.empty()) return std::nullopt;
  Component component;
  for (std::size_t field = 0; field < column_map.columns.size(); ++field)
    if (FIELD_MEMBERS[field] != nullptr)
      component.*FIELD_MEMBERS[field] = cell_at(row, column_map.columns[field]);
  // Cells beyond the header are ignored; a repeated header name keeps the
  // later non-empty value.
  const std::size_t reach = std::min(row.size(), header.size());
  for (std::size_t column = 0; column < reach; ++column) {
    if (column_map.maps_column(column)) continue;
    const std::string_view value = util::trim_view(row[column]);
    if (value.empty()) continue;
    component.extra_fields[std::string(util::trim_view(header[column]))] =
        std::string(value);
  }
  return models::make_component(std::move(component));
}

std::vector<Component> parse_bom_text(std::string_view text) {
  CsvReader reader(text);
  CsvRecord header;
  CsvRecord row;
  if (!reader.next(header) || !reader.next(row))
    throw BomParseError(
        "BOM CSV must have at least a header row and one data row");
  const ColumnMap column_map = _build_column_map(header);
  if (!column_map.columns[REFERENCE])
    throw BomParseError(
        "Required column 'Reference' not found. Available columns: " +
        util::list_notation(header));
  std::vector<Component> components;
  do {
    if (is_blank(row)) continue;
    try {
      if (auto component = _row_to_component(row, column_map, header))
        components.push_back(std::move(*component));
    } catch (const std::exception& e) {
      throw BomParseError("Error parsing row " +
                          std::to_string(reader.record_number()) + ": " +
                          e.what());
    }
  } while (reader.next(row));
  return components;
}

std::string read_bom_text(const fs::path& filepath) {
  require_exists(filepath);
  std::string bytes = util::read_file(filepath);
  if (!util::is_valid_utf8(bytes)) {
    bytes = util::latin1_to_utf8(bytes);
  } else if (std::string_view(bytes).starts_with(BYTE_ORDER_MARK)) {
    bytes.erase(0, BYTE_ORDER_MARK.size());
  }
  normalize_newlines_in_place(bytes);
  return bytes;
}

std::vector<Component> parse_bom(const fs::path& filepath) {
  return parse_bom_text(read_bom_text(filepath));
}

}  // namespace tarven::adapters
