#include "adapters/bom.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>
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

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Most cells have nothing to trim; they skip the call into the text helpers.
std::string_view trimmed(std::string_view cell) {
  if (cell.empty()) return cell;
  const char front = cell.front();
  const char back = cell.back();
  if (static_cast<unsigned char>(front) < 0x80 && !is_ascii_space(front) &&
      static_cast<unsigned char>(back) < 0x80 && !is_ascii_space(back))
    return cell;
  return util::trim_view(cell);
}

std::string_view cell_at(const CsvFields& row,
                         const std::optional<std::size_t>& column) {
  if (!column || *column >= row.size()) return {};
  return trimmed(row[*column]);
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

// Room for the components, guessed from the line length of the first 64 KB
// so that a large BOM's list is not moved around while it grows. Capped by
// the text size: a text of short lines (or one quoted field full of line
// breaks) never reserves more than a few times its own size.
std::size_t _expected_records(std::string_view text) {
  const std::string_view sample = text.substr(0, 1 << 16);
  const auto lines = static_cast<std::size_t>(
      std::count(sample.begin(), sample.end(), '\n'));
  if (lines == 0) return 0;
  const std::size_t guess = text.size() / (sample.size() / lines) + 1;
  return std::min(guess + guess / 16, text.size() / 64);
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

namespace {

// What one header asks of every record, worked out once: the column of
// each stored field and the unmapped columns with their trimmed header
// text.
struct RowPlan {
  std::optional<std::size_t> reference;
  std::vector<std::pair<std::string Component::*, std::size_t>> fields;
  std::vector<std::pair<std::size_t, std::string>> extras;
};

RowPlan make_plan(const ColumnMap& column_map, const CsvRecord& header) {
  RowPlan plan;
  plan.reference = column_map.columns[REFERENCE];
  for (std::size_t field = 0; field < column_map.columns.size(); ++field)
    if (FIELD_MEMBERS[field] != nullptr && column_map.columns[field])
      plan.fields.emplace_back(FIELD_MEMBERS[field], *column_map.columns[field]);
  for (std::size_t column = 0; column < header.size(); ++column)
    if (!column_map.maps_column(column))
      plan.extras.emplace_back(column, std::string(trimmed(header[column])));
  return plan;
}

// Fills a default-built component in place; false when the reference is
// empty.
bool fill_component(const CsvFields& row, const RowPlan& plan,
                    Component& out) {
  if (cell_at(row, plan.reference).empty()) return false;
  for (const auto& [member, column] : plan.fields)
    if (column < row.size()) out.*member = std::string(trimmed(row[column]));
  // Cells beyond the header are ignored; a repeated header name keeps the
  // later non-empty value.
  for (const auto& [column, key] : plan.extras) {
    if (column >= row.size()) break;
    const std::string_view value = trimmed(row[column]);
    if (!value.empty()) out.extra_fields[key] = std::string(value);
  }
  // The after-construction rule of make_component, applied in place: a
  // large BOM's components are not moved three times each.
  if (out.id.empty()) out.id = out.reference;
  return true;
}

}  // namespace

std::optional<Component> _row_to_component(const CsvFields& row,
                                           const ColumnMap& column_map,
                                           const CsvRecord& header) {
  Component component;
  if (!fill_component(row, make_plan(column_map, header), component))
    return std::nullopt;
  return component;
}

namespace {

// Below this many bytes per stretch a thread costs more than it saves.
constexpr std::size_t MIN_STRETCH_BYTES = 1 << 20;
constexpr unsigned MAX_STRETCHES = 8;

// One stretch of the text: the records that begin in [start, limit). start
// lies just after a line break, so the reader stands there either at a
// record boundary or inside a quoted field; which one is learnt from the
// stretch before, and the records are read from the true boundary, from.
struct Stretch {
  std::size_t start = 0;
  std::size_t limit = 0;
  // Where the reading ends when start is a record boundary, and the first
  // boundary when start is inside a quoted field.
  std::size_t end_at_boundary = 0;
  std::size_t boundary_in_quotes = 0;

  std::size_t from = 0;
  std::vector<Component> components;
  std::size_t records = 0;  // read, skipped ones included
  std::size_t end = 0;      // where the next record begins
  std::size_t error_record = 0;  // stretch-local number; 0 for none
  std::string error;
};

// Runs fn(k) for every stretch side by side, the first on the calling
// thread. A failure (out of memory, say) is carried over to the caller once
// every thread has finished.
template <typename Fn>
void for_each_stretch(std::vector<Stretch>& stretches, Fn fn) {
  std::vector<std::exception_ptr> failures(stretches.size());
  const auto guarded = [&](std::size_t k) {
    try {
      fn(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(stretches.size());
  for (std::size_t k = 1; k < stretches.size(); ++k) {
    try {
      workers.emplace_back(guarded, k);
    } catch (const std::system_error&) {
      guarded(k);  // No thread to be had: this stretch is done right here.
    }
  }
  guarded(0);
  for (auto& worker : workers) worker.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Where reading from a record boundary at from ends for the stretch,
// passing over the records without building anything.
std::size_t reading_end(std::string_view text, std::size_t from,
                        std::size_t limit) {
  CsvReader reader(text, from);
  while (reader.position() < limit && reader.skip()) {
  }
  return reader.position();
}

// What the stretch's start can be: its reading end if it is a record
// boundary, and its first boundary if it lies inside a quoted field.
void locate(std::string_view text, Stretch& stretch, bool first) {
  stretch.end_at_boundary = reading_end(text, stretch.start, stretch.limit);
  if (first) return;
  CsvReader in_quotes(text, stretch.start);
  in_quotes.skip(true);
  stretch.boundary_in_quotes = in_quotes.position();
}

// Chains the stretches from the start of the text: each begins where the
// one before truly ends.
void resolve_starts(std::string_view text, std::vector<Stretch>& stretches) {
  stretches[0].from = stretches[0].start;
  std::size_t end = stretches[0].end_at_boundary;
  for (std::size_t k = 1; k < stretches.size(); ++k) {
    Stretch& stretch = stretches[k];
    stretch.from = end;
    if (end == stretch.start) {
      end = stretch.end_at_boundary;
    } else if (end >= stretch.limit) {
      // A record of the stretch before covers this one: nothing begins here.
    } else if (end == stretch.boundary_in_quotes) {
      // Rare in real exports: this one stretch is passed over once more.
      end = reading_end(text, end, stretch.limit);
    } else {
      // Not expected from the reading rules; the rest is read in one go.
      stretch.limit = text.size();
      stretches.resize(k + 1);
      return;
    }
  }
}

void parse_stretch(std::string_view text, const RowPlan& plan, Stretch& out,
                   std::size_t reserve) {
  CsvReader reader(text, out.from);
  CsvFields row;
  out.components.reserve(reserve);
  while (reader.position() < out.limit && reader.next(row)) {
    // Records without cells, with blank cells only and with an empty
    // reference are all skipped, and all three have no reference.
    if (cell_at(row, plan.reference).empty()) continue;
    try {
      Component& component = out.components.emplace_back();
      if (!fill_component(row, plan, component))
        out.components.pop_back();
    } catch (const std::exception& e) {
      out.error_record = reader.record_number();
      out.error = e.what();
      break;
    }
  }
  out.records = reader.record_number();
  out.end = reader.position();
}

// Stretches of about equal size, each starting after a line break.
std::vector<Stretch> split_body(std::string_view text, std::size_t body) {
  const std::size_t bytes = text.size() - body;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t count = std::clamp<std::size_t>(
      bytes / MIN_STRETCH_BYTES, 1, std::min(cores, MAX_STRETCHES));
  std::vector<Stretch> stretches(count);
  stretches[0].start = body;
  for (std::size_t k = 1; k < count; ++k) {
    const std::size_t newline = text.find('\n', body + k * (bytes / count));
    stretches[k].start = std::max(
        stretches[k - 1].start,
        newline == std::string_view::npos ? text.size() : newline + 1);
  }
  for (std::size_t k = 0; k < count; ++k)
    stretches[k].limit = k + 1 < count ? stretches[k + 1].start : text.size();
  return stretches;
}

// Large texts are read in stretches side by side: first every stretch's
// true start is found by passing over the records, then the stretches are
// read. A stretch that starts inside a quoted field thus never builds
// components from the middle of that field.
void parse_stretches(std::string_view text, const RowPlan& plan,
                     std::vector<Stretch>& stretches) {
  if (stretches.size() > 1) {
    for_each_stretch(stretches, [&](std::size_t k) {
      locate(text, stretches[k], k == 0);
    });
    resolve_starts(text, stretches);
  } else {
    stretches[0].from = stretches[0].start;
  }
  for_each_stretch(stretches, [&](std::size_t k) {
    Stretch& stretch = stretches[k];
    // The first stretch's list becomes the result: room for all of them.
    const std::size_t from = std::min(stretch.from, stretch.limit);
    const std::string_view part =
        k == 0 ? text : text.substr(from, stretch.limit - from);
    parse_stretch(text, plan, stretch, _expected_records(part));
  });
}

void throw_row_error(std::size_t record, const std::string& detail) {
  throw BomParseError("Error parsing row " + std::to_string(record) + ": " +
                      detail);
}

}  // namespace

std::vector<Component> parse_bom_text(std::string_view text) {
  CsvReader reader(text);
  CsvRecord header;
  if (!reader.next(header) || reader.position() >= text.size())
    throw BomParseError(
        "BOM CSV must have at least a header row and one data row");
  const ColumnMap column_map = _build_column_map(header);
  if (!column_map.columns[REFERENCE])
    throw BomParseError(
        "Required column 'Reference' not found. Available columns: " +
        util::list_notation(header));
  std::vector<Stretch> stretches = split_body(text, reader.position());
  const RowPlan plan = make_plan(column_map, header);
  parse_stretches(text, plan, stretches);

  // Stretches are taken in order, each starting where the one before ended.
  std::size_t records_before = 1;  // the header
  std::vector<Component> components;
  for (std::size_t k = 0; k < stretches.size(); ++k) {
    Stretch& stretch = stretches[k];
    if (k > 0 && stretch.from != stretches[k - 1].end) {
      // Cannot happen once the starts are resolved; read on regardless.
      stretch = Stretch{.limit = text.size(), .from = stretches[k - 1].end};
      parse_stretch(text, plan, stretch, 0);
      stretches.resize(k + 1);
    }
    if (stretch.error_record != 0)
      throw_row_error(records_before + stretch.error_record, stretch.error);
    records_before += stretch.records;
    if (k == 0) {
      components = std::move(stretch.components);
    } else {
      components.insert(components.end(),
                        std::make_move_iterator(stretch.components.begin()),
                        std::make_move_iterator(stretch.components.end()));
      std::vector<Component>().swap(stretch.components);
    }
  }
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
