/*
 * Builds small workbooks with libxlsxwriter and checks that reading them follows the CSV rules for
 * headers, grouped designators and quantity notes. write_book turns rows of strings into a real
 * file in a temporary directory, which read_bom then opens by path or read_bom_bytes takes as
 * bytes. The tests cover which sheet is read, the active one or one asked for by name, and how
 * errors name the sheet, the row and the file.
 */
#include "adapters/bom_workbook.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "adapters/bom.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::adapters {
namespace {
namespace fs = std::filesystem;
using testing::expect_error;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

struct SheetContent {
  const char* name;
  Rows rows;
};

// Texts as text cells, except that a cell starting with '#' is written as
// the number after it.
fs::path write_book(const TempDir& dir, const std::vector<SheetContent>& sheets,
                    int active = 0) {
  // The name is fixed, so a second book in the same directory replaces the first; finish reading
  // one before writing the next.
  const fs::path path = dir.path() / "bom.xlsx";
  lxw_workbook* book = workbook_new(path.c_str());
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheets[s].name);
    for (std::size_t r = 0; r < sheets[s].rows.size(); ++r)
      for (std::size_t c = 0; c < sheets[s].rows[r].size(); ++c) {
        const std::string& text = sheets[s].rows[r][c];
        const auto row = static_cast<lxw_row_t>(r);
        const auto col = static_cast<lxw_col_t>(c);
        // No cell is written for an empty text, but the position still counts, so later cells and
        // rows keep their numbers.
        if (text.empty()) continue;
        if (text[0] == '#')
          worksheet_write_number(sheet, row, col, std::stod(text.substr(1)),
                                 nullptr);
        else
          worksheet_write_string(sheet, row, col, text.c_str(), nullptr);
      }
    // Marks the sheet that is read when the caller names none; the index counts from 0.
    if (static_cast<int>(s) == active) worksheet_activate(sheet);
  }
  // The file is written to disk at this call, so reading the path earlier would find no finished
  // workbook.
  EXPECT_EQ(LXW_NO_ERROR, workbook_close(book));
  return path;
}

std::vector<std::string> references(const BomReading& read) {
  std::vector<std::string> refs;
  for (const auto& c : read.components) refs.push_back(c.reference);
  return refs;
}

// The header stands in row 3, below a title and an empty row. Row 4 claims 3 parts for two
// designators, while row 5 agrees with its range, has a numeric comment and ends before LCSC.
const Rows PARTS = {{"Part list"},
                    {},
                    {"Comment", "Designator", "Footprint", "Quantity", "LCSC"},
                    {"100nF", "C1,C2", "0402", "#3", "C1525"},
                    {"#10", "R1-R2", "0603", "#2"}};

TEST(ParseBomWorkbook, ReadsTheActiveSheetWithTheCsvRules) {
  TempDir dir;
  // The first sheet has a valid header too, so reading the wrong one would give X9 instead of an
  // error.
  const fs::path path =
      write_book(dir, {{"Notes", {{"Designator"}, {"X9"}}}, {"BOM", PARTS}}, 1);
  const BomReading read = read_bom(path);
  EXPECT_EQ((std::vector<std::string>{"C1", "C2", "R1", "R2"}),
            references(read));
  EXPECT_EQ("100nF", read.components[1].value);
  // The numeric cell 10 reads as "10", without decimals, and fills the value because there is no
  // Value column.
  EXPECT_EQ("10", read.components[2].value);
  EXPECT_EQ("0603", read.components[3].footprint);
  EXPECT_EQ((models::TextMap{{"LCSC", "C1525"}}),
            read.components[0].extra_fields);
  EXPECT_EQ(
      (std::vector<QuantityMismatch>{
          {.row = 4, .reference = "C1,C2", .quantity = "3", .designators = 2}}),
      read.quantity_mismatches);
  // The same bytes are a workbook whatever the file is called.
  const BomReading renamed = read_bom_bytes(util::read_file(path), "bom.csv");
  EXPECT_EQ(read.components, renamed.components);
}

TEST(ParseBomWorkbook, ReadsTheNamedSheet) {
  TempDir dir;
  const fs::path path =
      write_book(dir, {{"BOM", PARTS}, {"Alternates", {{"Ref"}, {"U7"}}}});
  // BOM is the active sheet here, so U7 appears only if the name takes precedence.
  EXPECT_EQ(std::vector<std::string>{"U7"},
            references(read_bom(path, {.sheet = "Alternates"})));
  expect_error<BomParseError>(
      [&] { read_bom(path, {.sheet = "Parts"}); },
      path.string() +
          ": Worksheet 'Parts' not found. Available sheets: ['BOM', "
          "'Alternates']");
}

TEST(ParseBomWorkbook, NamesTheSheetWhenNoHeaderIsFound) {
  TempDir dir;
  const fs::path path =
      write_book(dir, {{"BOM", {{"Title"}, {"Part", "Value", "Qty"}, {"x"}}}});
  // The message shows row 2 with its three cells, not the one-cell title above it, and gives the
  // sheet where a CSV error gives the separator.
  expect_error<BomParseError>(
      [&] { read_bom(path); },
      path.string() +
          ": Required column 'Reference' not found. Available columns: "
          "['Part', 'Value', 'Qty'] (row 2, sheet 'BOM'; searched rows 1-3)");
  // Ref is found in the last row, so the complaint is about missing data and not about a missing
  // column.
  const fs::path header_only = write_book(dir, {{"BOM", {{"Title"}, {"Ref"}}}});
  expect_error<BomParseError>(
      [&] { read_bom(header_only); },
      header_only.string() +
          ": BOM workbook must have at least a header row and one data row");
}

}  // namespace
}  // namespace tarven::adapters
