/*
 * Parses one piece of worksheet XML into rows of typed cells plus the extent and merged ranges
 * seen in it. parse_piece routes each element to a RowReader, whose row method places the cells by
 * column and calls _fill, which picks kind, text and number from the cell's type; plain numbers go
 * on to _number, where a date style may turn them into dates. Empty cells are dropped but still
 * widen the extent. A piece knows nothing of its neighbours, so several can be parsed at the same
 * time as long as the shared strings and styles do not change.
 */
#include "adapters/xlsx_rows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include <pugixml.hpp>

#include "adapters/xlsx_cells.h"
#include "adapters/xlsx_dates.h"
#include "adapters/xlsx_shared_strings.h"
#include "adapters/xlsx_xml.h"

namespace tarven::adapters::xlsx::detail {
namespace {

// Stops at the first character that is no digit, so an empty or non-numeric text gives 0.
std::uint64_t digits_value(const char* text) {
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + static_cast<std::uint64_t>(*text - '0');
  return value;
}

// The pointers refer into the parsed document and last only as long as it does. A null ref means
// no r attribute, which _cell_column treats as the next column.
struct CellAttributes {
  const char* ref = nullptr;
  const char* type = "";
  std::uint64_t style = 0;
};

// The r, t and s attributes of a cell in one pass over its attributes.
CellAttributes cell_attributes(pugi::xml_node c) {
  CellAttributes out;
  for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    // Only one-letter names get through; the first test keeps name[1] from being read past the end
    // of an empty name.
    if (name[0] == '\0' || name[1] != '\0') continue;
    if (name[0] == 'r') out.ref = a.value();
    if (name[0] == 't') out.type = a.value();
    if (name[0] == 's') out.style = digits_value(a.value());
  }
  return out;
}

class RowReader {
 public:
  // Collects the rows of one piece of the sheet into rows, numbering a row
  // without an r attribute 0 and checking no order: Sequencer does both
  // when the pieces are put back together.
  RowReader(const std::string& part, const SharedStrings& strings,
            const std::vector<bool>& date_styles, bool date1904,
            std::vector<Row>& rows)
      : part_(part),
        strings_(strings),
        date_styles_(date_styles),
        date1904_(date1904),
        rows_(rows) {}

  void dimension(pugi::xml_node node) {
    const std::string_view ref = node.attribute("ref").value();
    // The last corner is all that counts: "A1:D20" and "D20" both give row 20, column 4.
    const auto colon = ref.find(':');
    const auto last = parse_cell_ref(
        colon == std::string_view::npos ? ref : ref.substr(colon + 1));
    // A damaged dimension is ignored: the cells themselves give the extent.
    if (!last || last->row < 1 || last->row > MAX_ROWS ||
        last->column > MAX_COLUMNS)
      return;
    bounds_.last_row = std::max(bounds_.last_row, last->row);
    bounds_.last_column = std::max(bounds_.last_column, last->column);
  }

  void row(pugi::xml_node node) {
    std::int64_t number = 0;
    if (pugi::xml_attribute r = node.attribute("r")) {
      const std::string_view text = r.value();
      const auto [end, ec] =
          std::from_chars(text.data(), text.data() + text.size(), number);
      if (ec != std::errc() || end != text.data() + text.size() || number < 1) {
        throw XlsxError("row number '" + std::string(text) + "' in " + part_ +
                        " is not valid");
      }
    }
    Row& current = rows_.emplace_back();
    current.number = number;
    auto& cells = current.cells;
    // Rows of a sheet mostly hold as many cells as the one before.
    cells.reserve(cells_per_row_);
    // used counts the cells kept so far, and cells[used] is the slot being filled. An empty cell
    // leaves used alone, so the next one overwrites it: with 5 in A, only a style in B and 7 in C,
    // B and C share slot 1 and the resize keeps two cells.
    std::size_t used = 0;
    std::int64_t column = 0;
    bool sorted = true;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || !is_named(c.name(), "c")) continue;
      const CellAttributes attributes = cell_attributes(c);
      column = _cell_column(attributes.ref, column);
      // Done before the test for an empty cell, so that a cell with only a style still counts
      // toward the extent.
      bounds_.last_column = std::max(bounds_.last_column, column);
      if (used == cells.size()) cells.emplace_back();
      Cell& cell = cells[used];
      _fill(cell, c, attributes, column);
      if (cell.kind == CellKind::EMPTY) continue;
      // An equal column also clears sorted, because _sort_cells is what removes duplicates.
      if (used > 0 && cells[used - 1].column >= column) sorted = false;
      ++used;
    }
    cells.resize(used);
    cells_per_row_ = used;
    if (!sorted) _sort_cells(cells);
  }

  // A damaged or one-cell range is passed over: it cannot change a value.
  void merge_cell(pugi::xml_node node) {
    const std::string_view ref = node.attribute("ref").value();
    const auto colon = ref.find(':');
    if (colon == std::string_view::npos) return;
    const auto first = parse_cell_ref(ref.substr(0, colon));
    const auto last = parse_cell_ref(ref.substr(colon + 1));
    if (!first || !last || first->row < 1 || last->row > MAX_ROWS ||
        last->column > MAX_COLUMNS || first->row > last->row ||
        first->column > last->column) {
      return;
    }
    if (first->row == last->row && first->column == last->column) return;
    bounds_.merged.push_back(
        {first->row, first->column, last->row, last->column});
  }

  SheetBounds bounds() const { return bounds_; }

 private:
  // Only the column of a reference is used, as the row's number comes from the row element.
  // Without a reference the cell follows the previous one, or starts at column 1.
  std::int64_t _cell_column(const char* ref, std::int64_t previous) {
    if (ref == nullptr) {
      if (previous + 1 > MAX_COLUMNS) {
        throw XlsxError("a row in " + part_ + " has more than 16384 columns");
      }
      return previous + 1;
    }
    const auto parsed = parse_cell_ref(ref);
    if (!parsed) {
      throw XlsxError("cell reference '" + std::string(ref) + "' in " + part_ +
                      " is not valid");
    }
    return parsed->column;
  }

  void _fill(Cell& cell, pugi::xml_node c, const CellAttributes& attributes,
             std::int64_t column) const {
    // The slot may still hold a skipped cell, so its old content is cleared first; returning
    // before a kind is set then means an empty cell.
    cell.column = column;
    cell.kind = CellKind::EMPTY;
    cell.text.clear();
    cell.number = 0;
    const std::string_view type = attributes.type;
    pugi::xml_node v, inline_string;
    for (pugi::xml_node n = c.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      if (is_named(n.name(), "v")) v = n;
      if (is_named(n.name(), "is")) inline_string = n;
    }
    // Inline text lies under is instead of v, so this case comes before the test for v.
    if (type == "inlineStr") {
      cell.text = string_item_text(inline_string);
      cell.kind = cell.text.empty() ? CellKind::EMPTY : CellKind::TEXT;
      return;
    }
    // A formula never calculated has no cached value: an empty cell.
    if (!v) return;
    const std::string_view raw = v.child_value();
    if (type == "s") {
      const auto text = trim_xml_space(raw);
      std::size_t index = 0;
      const auto [end, ec] =
          std::from_chars(text.data(), text.data() + text.size(), index);
      // Indexes start at 0: with 3 strings in the table, "2" is the last valid one and "3" throws.
      if (ec != std::errc() || end != text.data() + text.size() ||
          index >= strings_.size()) {
        throw XlsxError("cell " + _name(c, column) + " names shared string '" +
                        std::string(text) + "', but the table holds " +
                        std::to_string(strings_.size()));
      }
      cell.text.assign(strings_[index]);
      cell.kind = cell.text.empty() ? CellKind::EMPTY : CellKind::TEXT;
    } else if (type == "str") {
      // Left untrimmed, since blanks are part of a text value.
      cell.text = decode_escapes(std::string(raw));
      cell.kind = cell.text.empty() ? CellKind::EMPTY : CellKind::TEXT;
    } else if (type == "b") {
      const auto text = trim_xml_space(raw);
      cell.kind = CellKind::BOOLEAN;
      cell.number = (text == "1" || text == "true") ? 1 : 0;
      cell.text = cell.number != 0 ? "TRUE" : "FALSE";
    } else if (type == "e") {
      cell.kind = CellKind::ERROR;
      cell.text.assign(trim_xml_space(raw));
    } else if (type == "d") {
      const auto text = trim_xml_space(raw);
      if (text.empty()) return;
      // A text that iso_text refuses is kept as it is instead of failing the read.
      if (auto iso = iso_text(text)) {
        cell.kind = CellKind::DATE_TIME;
        cell.text = std::move(*iso);
      } else {
        cell.kind = CellKind::TEXT;
        cell.text.assign(text);
      }
    } else if (type.empty() || type == "n") {
      _number(cell, trim_xml_space(raw), attributes.style, c);
    } else {
      // An unknown cell type keeps its stored text rather than losing it.
      cell.text.assign(raw);
      cell.kind = cell.text.empty() ? CellKind::EMPTY : CellKind::TEXT;
    }
  }

  // The cell's own reference when it has one ("B3"), else its column.
  static std::string _name(pugi::xml_node c, std::int64_t column) {
    if (const char* ref = c.attribute("r").value(); *ref != '\0') return ref;
    return "in column " + column_letters(column);
  }

  void _number(Cell& cell, std::string_view text, std::uint64_t style,
               pugi::xml_node c) const {
    if (text.empty()) return;
    if (is_integer_text(text)) {
      cell.kind = CellKind::INTEGER;
      const std::size_t first_digit = text.front() == '-' ? 1 : 0;
      // "42", "-3" and "0" are kept as written; "+5", "007" and "-0" go through canonical_integer.
      const bool canonical =
          text.front() != '+' && (text[first_digit] != '0' || text == "0");
      if (canonical) {
        cell.text.assign(text);
      } else {
        cell.text = canonical_integer(text);
      }
      std::int64_t whole = 0;
      // Read from cell.text because from_chars takes no plus sign. A number too large for 64 bits
      // fails here and falls back to a double, while cell.text still holds its digits.
      const auto [end, ec] = std::from_chars(
          cell.text.data(), cell.text.data() + cell.text.size(), whole);
      cell.number =
          ec == std::errc() && end == cell.text.data() + cell.text.size()
              ? static_cast<double>(whole)
              : parse_decimal(text).value_or(0);
    } else if (const auto value = parse_decimal(text)) {
      cell.kind = CellKind::REAL;
      cell.number = *value;
      cell.text = real_text(*value);
    } else {
      throw XlsxError("cell " + _name(c, cell.column) + " holds '" +
                      std::string(text) + "', which is not a number");
    }
    // Runs last so that number keeps the stored serial: "45366" in a date style of the 1900 system
    // ends with text "2024-03-15" and number 45366. When serial_text gives nothing, as for -1, the
    // cell stays the number it was.
    if (style < date_styles_.size() && date_styles_[style]) {
      if (auto date = serial_text(cell.number, date1904_)) {
        cell.kind = CellKind::DATE_TIME;
        cell.text = std::move(*date);
      }
    }
  }

  // Cells written out of column order: sorted, a later duplicate winning.
  static void _sort_cells(std::vector<Cell>& cells) {
    // Stability matters: duplicates stay in document order, so the loop below can let each one
    // replace the one before. Columns C, A, A come out as the second A and then C.
    std::stable_sort(
        cells.begin(), cells.end(),
        [](const Cell& a, const Cell& b) { return a.column < b.column; });
    std::vector<Cell> unique;
    for (auto& cell : cells) {
      if (!unique.empty() && unique.back().column == cell.column) {
        unique.back() = std::move(cell);
      } else {
        unique.push_back(std::move(cell));
      }
    }
    cells = std::move(unique);
  }

  // part_, strings_, date_styles_ and rows_ are borrowed and must outlive the reader.
  const std::string& part_;
  const SharedStrings& strings_;
  const std::vector<bool>& date_styles_;
  bool date1904_;
  std::vector<Row>& rows_;
  SheetBounds bounds_;
  std::size_t cells_per_row_ = 0;
};

}  // namespace

ParsedPiece parse_piece(std::string& xml, const std::string& part,
                        const SharedStrings& strings,
                        const std::vector<bool>& date_styles, bool date1904) {
  ParsedPiece piece;
  RowReader reader(part, strings, date_styles, date1904, piece.rows);
  try {
    parse_fragment_in_place(part, xml.data(), xml.size(),
                            [&](pugi::xml_node node) {
                              if (is_named(node.name(), "row")) {
                                reader.row(node);
                              } else if (is_named(node.name(), "dimension")) {
                                reader.dimension(node);
                              } else if (is_named(node.name(), "mergeCell")) {
                                reader.merge_cell(node);
                              }
                            });
  } catch (...) {
    // The failure is kept in the piece instead of thrown, so the rows read before it reach the
    // caller together with it.
    piece.error = std::current_exception();
  }
  piece.bounds = reader.bounds();
  return piece;
}

}  // namespace tarven::adapters::xlsx::detail
