#include "adapters/bom.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "adapters/bom_designators.h"
#include "adapters/bom_header.h"
#include "adapters/bom_workbook.h"
#include "util/decode.h"
#include "util/file.h"
#include "util/text.h"

namespace tarven::adapters {
namespace {
namespace fs = std::filesystem;
using models::Component;

// Assembly houses write UTF-16, older tools ISO-8859-1, everyone else UTF-8;
// some of them end lines with CR.
constexpr util::DecodeOptions BOM_TEXT{.utf16 = true, .unify_newlines = true};

// Where each field of column_aliases() lands in a Component, in table
// order; quantity lands nowhere.
std::string Component::*const FIELD_MEMBERS[] = {&Component::reference,
                                                 &Component::value,
                                                 &Component::footprint,
                                                 &Component::part_number,
                                                 &Component::manufacturer,
                                                 &Component::description,
                                                 nullptr,
                                                 &Component::category};
constexpr std::size_t REFERENCE = 0;
constexpr std::size_t VALUE = 1;
constexpr std::size_t QUANTITY = 6;

// Whether a cell's first or last byte may be white space to trim: an ASCII
// blank or control character, or the start or end of a multi-byte sequence
// (non-breaking and other Unicode spaces).
constexpr std::array<bool, 256> make_may_trim() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] = c <= ' ' || c >= 0x80;
  return table;
}
constexpr std::array<bool, 256> MAY_TRIM = make_may_trim();

// Most cells have nothing to trim; they skip the call into the text helpers,
// which only ever drop white space. The few control characters the table
// lets through are left to trim_view, which keeps what is not white space.
inline std::string_view trimmed(std::string_view cell) {
  if (cell.empty() || (!MAY_TRIM[static_cast<unsigned char>(cell.front())] &&
                       !MAY_TRIM[static_cast<unsigned char>(cell.back())]))
    return cell;
  return util::trim_view(cell);
}

std::string_view cell_at(const CsvFields& row,
                         const std::optional<std::size_t>& column) {
  if (!column || *column >= row.size()) return {};
  return trimmed(row[*column]);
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
  const auto lines =
      static_cast<std::size_t>(std::count(sample.begin(), sample.end(), '\n'));
  if (lines == 0) return 0;
  const std::size_t guess = text.size() / (sample.size() / lines) + 1;
  return std::min(guess + guess / 16, text.size() / 64);
}

}  // namespace

const std::vector<ColumnAlias>& column_aliases() {
  static const std::vector<ColumnAlias> table = {
      {"reference",
       {"reference", "ref", "refdes", "designator", "references", "ref des",
        "refs", "reference(s)", "designators", "designator(s)",
        "reference designator", "reference designators",
        "reference designator(s)"}},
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

namespace {

// "Ref. Des.", "REF_DES" and "Ref-Des" all read "ref des"; "RefDes." reads
// "refdes".
std::string reference_key(std::string_view cell) {
  std::string key;
  for (const char c : util::to_lower(util::trim_view(cell))) {
    if (c == '.') continue;
    const char out = c == '_' || c == '-' ? ' ' : c;
    if (out == ' ' && (key.empty() || key.back() == ' ')) continue;
    key.push_back(out);
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

bool lists(const std::vector<std::string>& aliases, const std::string& key) {
  return std::find(aliases.begin(), aliases.end(), key) != aliases.end();
}

}  // namespace

bool is_reference_header(std::string_view cell) {
  const auto& aliases = column_aliases()[REFERENCE].aliases;
  return lists(aliases, util::to_lower(util::trim_view(cell))) ||
         lists(aliases, reference_key(cell));
}

ColumnMap _build_column_map(const CsvRecord& header) {
  const auto& table = column_aliases();
  ColumnMap map;
  for (std::size_t column = 0; column < header.size(); ++column) {
    const std::string key = util::to_lower(util::trim_view(header[column]));
    for (std::size_t field = 0; field < table.size(); ++field) {
      if (map.columns[field]) continue;
      const auto& aliases = table[field].aliases;
      if (lists(aliases, key) ||
          (field == REFERENCE && is_reference_header(header[column]))) {
        map.columns[field] = column;
        break;
      }
    }
  }
  return map;
}

RowPlan _make_row_plan(const ColumnMap& column_map, const CsvRecord& header) {
  RowPlan plan;
  plan.reference = column_map.columns[REFERENCE];
  plan.quantity = column_map.columns[QUANTITY];
  for (std::size_t field = 0; field < column_map.columns.size(); ++field)
    if (FIELD_MEMBERS[field] != nullptr && column_map.columns[field])
      plan.fields.emplace_back(FIELD_MEMBERS[field], *column_map.columns[field]);
  // Assembly-house BOMs keep the part value in their Comment column.
  if (!column_map.columns[VALUE]) {
    for (std::size_t column = 0; column < header.size(); ++column) {
      if (util::to_lower(util::trim_view(header[column])) != "comment")
        continue;
      plan.fields.emplace_back(&Component::value, column);
      break;
    }
  }
  for (std::size_t column = 0; column < header.size(); ++column)
    if (!column_map.maps_column(column))
      plan.extras.emplace_back(column, std::string(trimmed(header[column])));
  return plan;
}

namespace {

// Fills a default-built component in place from a row whose reference is
// not empty.
void fill_fields(const CsvFields& row, const RowPlan& plan, Component& out) {
  const std::size_t cells = row.size();
  // A string built from the cell has just the room it needs (assigning into
  // the empty member would round a long cell's room up to 30 bytes).
  for (const auto& [member, column] : plan.fields)
    if (column < cells) out.*member = std::string(trimmed(row[column]));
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
}

// The same for any row; false when the reference is empty.
bool fill_component(const CsvFields& row, const RowPlan& plan, Component& out) {
  if (cell_at(row, plan.reference).empty()) return false;
  fill_fields(row, plan, out);
  return true;
}

// The quantity as a number; nothing for an empty cell or a text such as
// "2 pcs", which says nothing to compare.
std::optional<double> quantity_of(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  // The usual "2" without the general number reader.
  if (cell.size() <= 9 && std::all_of(cell.begin(), cell.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    unsigned long whole = 0;
    for (const char c : cell)
      whole = whole * 10 + static_cast<unsigned>(c - '0');
    return static_cast<double>(whole);
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (ec != std::errc() || end != cell.data() + cell.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

void check_quantity(const CsvFields& row, const RowPlan& plan,
                    std::string_view reference, std::size_t designators,
                    std::size_t row_number, BomReading& out) {
  const std::string_view quantity = cell_at(row, plan.quantity);
  const auto number = quantity_of(quantity);
  if (!number || *number == static_cast<double>(designators)) return;
  if (out.quantity_mismatch_count++ >= MAX_QUANTITY_MISMATCHES) return;
  out.quantity_mismatches.push_back({.row = row_number,
                                     .reference = std::string(reference),
                                     .quantity = std::string(quantity),
                                     .designators = designators});
}

}  // namespace

void _row_to_components(const CsvFields& row, const RowPlan& plan,
                        const BomOptions& options, std::size_t row_number,
                        BomReading& out) {
  const std::string_view reference = cell_at(row, plan.reference);
  if (reference.empty()) return;
  std::vector<Component>& components = out.components;
  const std::size_t first = components.size();
  fill_fields(row, plan, components.emplace_back());
  if (!may_list_designators(reference)) {
    if (plan.quantity) check_quantity(row, plan, reference, 1, row_number, out);
    return;
  }
  std::vector<std::string> designators = split_designators(reference);
  if (plan.quantity)
    check_quantity(row, plan, reference, designators.size(), row_number, out);
  if (!options.split_references || designators.empty()) return;
  // Room for the copies up front, so the row copied from stays in place;
  // growth stays geometric however many grouped rows follow.
  const std::size_t needed = first + designators.size();
  if (components.capacity() < needed)
    components.reserve(std::max(needed, 2 * components.capacity()));
  for (std::size_t i = 1; i < designators.size(); ++i) {
    Component& copy = components.emplace_back(components[first]);
    copy.reference = designators[i];
    copy.id = std::move(designators[i]);
  }
  components[first].reference = designators[0];
  components[first].id = std::move(designators[0]);
}

std::string describe(const QuantityMismatch& mismatch) {
  return "BOM row " + std::to_string(mismatch.row) + " (" +
         util::quote_repr(mismatch.reference) + "): quantity " +
         mismatch.quantity + ", but " + std::to_string(mismatch.designators) +
         (mismatch.designators == 1 ? " designator" : " designators");
}

std::optional<Component> _row_to_component(const CsvFields& row,
                                           const ColumnMap& column_map,
                                           const CsvRecord& header) {
  Component component;
  if (!fill_component(row, _make_row_plan(column_map, header), component))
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
  BomReading read;               // row numbers local to the stretch
  std::size_t records = 0;       // read, skipped ones included
  std::size_t end = 0;           // where the next record begins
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
std::size_t reading_end(std::string_view text, char separator, std::size_t from,
                        std::size_t limit) {
  CsvReader reader(text, from, separator);
  while (reader.position() < limit && reader.skip()) {
  }
  return reader.position();
}

// What the stretch's start can be: its reading end if it is a record
// boundary, and its first boundary if it lies inside a quoted field.
void locate(std::string_view text, char separator, Stretch& stretch,
            bool first) {
  stretch.end_at_boundary =
      reading_end(text, separator, stretch.start, stretch.limit);
  if (first) return;
  CsvReader in_quotes(text, stretch.start, separator);
  in_quotes.skip(true);
  stretch.boundary_in_quotes = in_quotes.position();
}

// Chains the stretches from the start of the text: each begins where the
// one before truly ends.
void resolve_starts(std::string_view text, char separator,
                    std::vector<Stretch>& stretches) {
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
      end = reading_end(text, separator, end, stretch.limit);
    } else {
      // Not expected from the reading rules; the rest is read in one go.
      stretch.limit = text.size();
      stretches.resize(k + 1);
      return;
    }
  }
}

// What every stretch reads the same way.
struct TablePlan {
  std::string_view text;
  char separator = ',';
  RowPlan rows;
  BomOptions options;
};

void parse_stretch(const TablePlan& table, Stretch& out, std::size_t reserve) {
  CsvReader reader(table.text, out.from, table.separator);
  CsvFields row;
  out.read.components.reserve(reserve);
  while (reader.position() < out.limit && reader.next(row)) {
    // Records without cells, with blank cells only and with an empty
    // reference are all skipped, and all three have no reference.
    if (cell_at(row, table.rows.reference).empty()) continue;
    try {
      _row_to_components(row, table.rows, table.options, reader.record_number(),
                         out.read);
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
    stretches[k].start =
        std::max(stretches[k - 1].start,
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
void parse_stretches(const TablePlan& table, std::vector<Stretch>& stretches) {
  const std::string_view text = table.text;
  if (stretches.size() > 1) {
    for_each_stretch(stretches, [&](std::size_t k) {
      locate(text, table.separator, stretches[k], k == 0);
    });
    resolve_starts(text, table.separator, stretches);
  } else {
    stretches[0].from = stretches[0].start;
  }
  for_each_stretch(stretches, [&](std::size_t k) {
    Stretch& stretch = stretches[k];
    // The first stretch's list becomes the result: room for all of them.
    const std::size_t from = std::min(stretch.from, stretch.limit);
    const std::string_view part =
        k == 0 ? text : text.substr(from, stretch.limit - from);
    parse_stretch(table, stretch, _expected_records(part));
  });
}

void throw_row_error(std::size_t record, const std::string& detail) {
  throw BomParseError("Error parsing row " + std::to_string(record) + ": " +
                      detail);
}

// Moves a stretch's reading onto the end of the whole one, its row numbers
// made file-wide.
void append_stretch(BomReading& whole, BomReading& part, std::size_t offset,
                    bool first) {
  for (QuantityMismatch& mismatch : part.quantity_mismatches) {
    if (whole.quantity_mismatches.size() >= MAX_QUANTITY_MISMATCHES) break;
    mismatch.row += offset;
    whole.quantity_mismatches.push_back(std::move(mismatch));
  }
  whole.quantity_mismatch_count += part.quantity_mismatch_count;
  if (first) {
    whole.components = std::move(part.components);
    return;
  }
  whole.components.insert(whole.components.end(),
                          std::make_move_iterator(part.components.begin()),
                          std::make_move_iterator(part.components.end()));
  std::vector<Component>().swap(part.components);
}

[[noreturn]] void throw_too_short() {
  throw BomParseError(
      "BOM CSV must have at least a header row and one data row");
}

// Whether the bytes are a workbook rather than text: the zip signature, or
// the extension of a workbook file.
bool is_workbook(std::string_view bytes, const fs::path& filepath) {
  if (bytes.starts_with("PK\x03\x04")) return true;
  const std::string extension = util::to_lower(filepath.extension().string());
  return extension == ".xlsx" || extension == ".xlsm";
}

// Every BOM error names the file it is about.
template <typename Fn>
BomReading naming_the_file(const fs::path& filepath, Fn&& fn) {
  try {
    return fn();
  } catch (const BomParseError& e) {
    throw BomParseError(filepath.string() + ": " + e.what());
  }
}

}  // namespace

BomReading parse_bom_table(std::string_view text, const BomOptions& options) {
  CsvReader reader(text);
  CsvRecord first;
  if (!reader.next(first) || reader.position() >= text.size())
    throw_too_short();
  CsvHeader header = locate_csv_header(text);
  if (header.body_start >= text.size()) throw_too_short();
  const ColumnMap column_map = _build_column_map(header.cells);
  std::vector<Stretch> stretches = split_body(text, header.body_start);
  const TablePlan table{.text = text,
                        .separator = header.separator,
                        .rows = _make_row_plan(column_map, header.cells),
                        .options = options};
  parse_stretches(table, stretches);

  // Stretches are taken in order, each starting where the one before ended.
  std::size_t records_before = header.record;
  BomReading whole;
  for (std::size_t k = 0; k < stretches.size(); ++k) {
    Stretch& stretch = stretches[k];
    if (k > 0 && stretch.from != stretches[k - 1].end) {
      // Cannot happen once the starts are resolved; read on regardless.
      stretch = Stretch{.limit = text.size(), .from = stretches[k - 1].end};
      parse_stretch(table, stretch, 0);
      stretches.resize(k + 1);
    }
    if (stretch.error_record != 0)
      throw_row_error(records_before + stretch.error_record, stretch.error);
    append_stretch(whole, stretch.read, records_before, k == 0);
    records_before += stretch.records;
  }
  return whole;
}

std::vector<Component> parse_bom_text(std::string_view text) {
  return parse_bom_table(text).components;
}

std::string read_bom_text(const fs::path& filepath) {
  require_exists(filepath);
  return util::decode_text_bytes(util::read_file(filepath), BOM_TEXT);
}

BomReading read_bom_bytes(std::string bytes, const fs::path& filepath,
                          const BomOptions& options) {
  return naming_the_file(filepath, [&] {
    if (is_workbook(bytes, filepath))
      return parse_bom_workbook(std::move(bytes), options);
    const std::string text = util::decode_text_bytes(std::move(bytes), BOM_TEXT);
    return parse_bom_table(text, options);
  });
}

BomReading read_bom(const fs::path& filepath, const BomOptions& options) {
  require_exists(filepath);
  return read_bom_bytes(util::read_file(filepath), filepath, options);
}

std::vector<Component> parse_bom(const fs::path& filepath) {
  return read_bom(filepath).components;
}

}  // namespace tarven::adapters
