/*
 * Checks the XLSX reader from the container down to single cells: number texts and column letters,
 * then sheets from fixtures, from files written by libxlsxwriter, and from hand-made parts.
 * sheet_of() writes such parts to a temporary file and passes it to active_sheet_of(), which opens
 * the workbook, asks for its active sheet and reads it. Rows and columns count from 1, sheets from
 * 0. Damaged input has to end in an XlsxError whose message tells what is wrong.
 */
#include "adapters/xlsx_reader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "adapters/xlsx_parts.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::adapters::xlsx {
namespace {

using tarven::testing::expect_error;
using tarven::testing::shared_fixtures;
using tarven::testing::TempDir;
using tarven::testing::workbook_parts;
using tarven::testing::write_zip;

std::filesystem::path fixture(const std::string& name) {
  return shared_fixtures() / "xlsx" / name;
}

// The returned Sheet is used after the Workbook is destroyed, so it must not depend on it. value()
// throws when there is no active sheet, which fails the test.
Sheet active_sheet_of(const std::filesystem::path& path) {
  Workbook workbook(path);
  return workbook.read_sheet(workbook.active_sheet().value());
}

// Reads a one-sheet workbook made of the given sheet data.
Sheet sheet_of(const std::string& sheet_data,
               const std::string& shared_strings = "",
               const std::string& cell_formats = "") {
  TempDir dir;
  const auto path = dir.path() / "book.xlsx";
  write_zip(path, workbook_parts(sheet_data, shared_strings, cell_formats));
  return active_sheet_of(path);
}

TEST(RealText, WritesShortestRoundTripForm) {
  // 0.0001 and 1e15 are still written out, while 1e-05 and 1e16 take an exponent of at least two
  // digits. A whole value keeps ".0", which tells the real 7.0 from the integer 7 in text.
  const std::pair<double, const char*> cases[] = {
      {7.0, "7.0"},
      {7.5, "7.5"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e15, "1000000000000000.0"},
      {123.456, "123.456"},
      {2.5e-7, "2.5e-07"},
      {45444.6041666667, "45444.6041666667"},
      {1e300, "1e+300"},
      {HUGE_VAL, "inf"}};
  for (const auto& [value, text] : cases)
    EXPECT_EQ(text, real_text(value)) << text;
}

TEST(ParseDecimal, AcceptsOnlyDecimalForms) {
  const std::pair<const char*, double> good[] = {
      {"8", 8},  {"8.6", 8.6}, {"-0.5", -0.5}, {"+7", 7},    {".5", 0.5},
      {"5.", 5}, {"1e1", 10},  {"1E+1", 10},   {"3e-1", 0.3}};
  for (const auto& [text, value] : good)
    EXPECT_EQ(value, parse_decimal(text).value()) << text;
  // The whole text has to be a number: a unit behind it, a blank before it or an exponent without
  // digits gives no value, not the part that could be read.
  for (const char* text :
       {"", " 8", "0x1A", "7,5", "8 pts", "1e", ".", "-", "1_0", "e5"}) {
    EXPECT_FALSE(parse_decimal(text).has_value()) << text;
  }
  EXPECT_TRUE(std::isinf(parse_decimal("-Infinity").value()));
  EXPECT_TRUE(std::isinf(parse_decimal("1e400").value()));
  EXPECT_TRUE(std::isnan(parse_decimal("NaN").value()));
}

TEST(ColumnNumber, ConvertsLetters) {
  // Letters are digits of base 26 that run from 1 to 26, with no zero: AA is 1 * 26 + 1 = 27, and
  // XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column. XFE is one beyond it.
  EXPECT_EQ(1, column_number("A"));
  EXPECT_EQ(26, column_number("Z"));
  EXPECT_EQ(27, column_number("AA"));
  EXPECT_EQ(16384, column_number("XFD"));
  EXPECT_FALSE(column_number("XFE").has_value());
  EXPECT_FALSE(column_number("A1").has_value());
}

TEST(Workbook, DeliversDatesTimesAndTruthValues) {
  const Sheet sheet = active_sheet_of(fixture("fmea_wide_dates.xlsx"));
  EXPECT_EQ((SheetBounds{40, 26}), sheet.bounds);
  // ref only labels the trace; row and column do the lookup. A date without a time of day is
  // written as the date alone, as C4 shows against C5.
  const struct {
    const char* ref;
    std::int64_t row, column;
    CellKind kind;
    const char* text;
  } cases[] = {
      {"C4", 4, 3, CellKind::DATE_TIME, "2024-03-15"},
      {"C5", 5, 3, CellKind::DATE_TIME, "2024-06-01 14:30:00"},
      {"C6", 6, 3, CellKind::BOOLEAN, "TRUE"},
      {"N11", 11, 14, CellKind::DATE_TIME, "2024-07-01"},
      {"N14", 14, 14, CellKind::EMPTY, ""},
      {"N15", 15, 14, CellKind::DATE_TIME, "2024-09-30 17:45:00"},
      {"O12", 12, 15, CellKind::BOOLEAN, "FALSE"},
      {"J13", 13, 10, CellKind::DATE_TIME, "2024-05-20"},
      {"Q10", 10, 17, CellKind::EMPTY, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(c.kind, sheet.cell(c.row, c.column).kind);
    EXPECT_EQ(c.text, sheet.cell(c.row, c.column).text);
  }
}

TEST(Workbook, GivesCachedValuesOfFormulas) {
  // A formula cell takes its kind from its result: 7 is an INTEGER, 7.5 a REAL, an error keeps its
  // own text, and a result of empty text reads as an EMPTY cell.
  const Sheet sheet = active_sheet_of(fixture("fmea_formulas.xlsx"));
  EXPECT_EQ("DF-001", sheet.cell(2, 1).text);  // text result
  EXPECT_EQ("7", sheet.cell(2, 5).text);       // =N2+1
  EXPECT_EQ(CellKind::INTEGER, sheet.cell(2, 5).kind);
  EXPECT_EQ("7.5", sheet.cell(4, 9).text);  // =2.5*3
  EXPECT_EQ(CellKind::REAL, sheet.cell(4, 9).kind);
  EXPECT_EQ(CellKind::EMPTY, sheet.cell(6, 6).kind);  // empty text result
  EXPECT_EQ("Enable pin floating", sheet.cell(7, 6).text);
  EXPECT_EQ(CellKind::ERROR, sheet.cell(2, 15).kind);
  EXPECT_EQ("#DIV/0!", sheet.cell(2, 15).text);
  EXPECT_EQ("0", sheet.cell(2, 16).text);  // truth value as number
  EXPECT_EQ("1", sheet.cell(3, 16).text);
}

TEST(Workbook, JoinsRichTextAndKeepsMissingRowsEmpty) {
  const Sheet sheet = active_sheet_of(fixture("fmea_title_rows.xlsx"));
  EXPECT_EQ("Design FMEA — 3V3 regulator board, revision B",
            sheet.cell(1, 1).text);
  EXPECT_EQ("Output voltage low", sheet.cell(4, 4).text);
  EXPECT_EQ(CellKind::EMPTY, sheet.cell(2, 1).kind);
  // dense_texts() has an entry for each worksheet row up to last_row, also for those without
  // cells. Its indexes start at 0 while cell() counts from 1, so dense[2][0] is row 3, column 1.
  const auto dense = sheet.dense_texts();
  ASSERT_EQ(static_cast<std::size_t>(sheet.bounds.last_row), dense.size());
  EXPECT_EQ("No", dense[2][0]);  // header in worksheet row 3
}

TEST(Workbook, FillsMergedRangesWithTheirTopLeftValue) {
  Workbook workbook(fixture("fmea_merged.xlsx"));
  const std::size_t active = workbook.active_sheet().value();
  // Streamed without a fill, covered cells read empty and the ranges come last.
  std::vector<Row> rows;
  const SheetBounds bounds = workbook.read_rows(
      active, [&](Row& row) { rows.push_back(std::move(row)); });
  ASSERT_EQ(7u, bounds.merged.size());
  EXPECT_EQ("A1:M1", to_string(bounds.merged[0]));
  EXPECT_EQ((CellRange{3, 2, 7, 2}), bounds.merged[1]);
  const Row& fourth = rows.at(3);
  ASSERT_EQ(4, fourth.number);
  EXPECT_TRUE(std::none_of(fourth.cells.begin(), fourth.cells.end(),
                           [](const Cell& cell) { return cell.column == 2; }));

  const Sheet sheet = workbook.read_sheet(active);
  EXPECT_EQ("LDO regulator U1", sheet.cell(3, 2).text);
  // merged is the range's position in bounds.merged plus one: 2 stands for merged[1], the range
  // B3:B7, and 0 is left for cells in no range.
  EXPECT_EQ(2u, sheet.cell(3, 2).merged);
  for (std::int64_t row = 4; row <= 7; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ("LDO regulator U1", sheet.cell(row, 2).text);
    EXPECT_EQ(2u, sheet.cell(row, 2).merged);
  }
  EXPECT_EQ("Output capacitor C2", sheet.cell(8, 2).text);
  EXPECT_EQ(0u, sheet.cell(8, 2).merged);
  EXPECT_EQ("Output voltage high", sheet.cell(5, 6).text);
  // A row-wide title fills the whole row; each row keeps its column order.
  EXPECT_EQ(sheet.cell(1, 1).text, sheet.cell(1, 13).text);
  // Filling adds cells to rows that already hold some, so the columns must still rise strictly,
  // with none appearing twice.
  for (const Row& row : sheet.rows) {
    for (std::size_t i = 1; i < row.cells.size(); ++i) {
      EXPECT_LT(row.cells[i - 1].column, row.cells[i].column)
          << "row " << row.number;
    }
  }
  EXPECT_EQ(0u, sheet.cell(3, 1).merged);
}

TEST(Workbook, MergedRangesReplaceHiddenValuesWithinALimit) {
  TempDir dir;
  const auto write = [&](const std::string& name, const std::string& data,
                         const std::string& merges) {
    auto parts = workbook_parts(data);
    auto& xml = parts["xl/worksheets/sheet1.xml"];
    // 12 is the length of "</sheetData>"; the merge list goes behind that tag, outside the sheet
    // data.
    xml.replace(xml.find("</sheetData>"), 12,
                "</sheetData><mergeCells>" + merges + "</mergeCells>");
    const auto path = dir.path() / name;
    write_zip(path, parts);
    return path;
  };
  // A value the file keeps under a range is hidden in a spreadsheet; damaged
  // and one-cell ranges are passed over.
  const Sheet hidden =
      active_sheet_of(write("hidden.xlsx",
                            "<row r=\"1\"><c r=\"A1\"><v>7</v></c><c r=\"B1\" "
                            "t=\"inlineStr\"><is><t>x</t></is></c></row>"
                            "<row r=\"2\"><c r=\"C2\"><v>1</v></c></row>",
                            "<mergeCell ref=\"A1:B2\"/><mergeCell "
                            "ref=\"C2\"/><mergeCell ref=\"C2:C2\"/>"
                            "<mergeCell ref=\"Z9:A1\"/>"));
  // Only A1:B2 survives: C2 has no second corner, C2:C2 covers one cell, and Z9:A1 runs backwards.
  // The 7 of A1 replaces the x in B1 and fills A2 and B2, which have no cells in the file, while
  // C2 lies outside and keeps its 1.
  EXPECT_EQ(1u, hidden.bounds.merged.size());
  EXPECT_EQ(CellKind::INTEGER, hidden.cell(1, 2).kind);
  EXPECT_EQ("7", hidden.cell(1, 2).text);
  EXPECT_EQ("7", hidden.cell(2, 1).text);
  EXPECT_EQ("7", hidden.cell(2, 2).text);
  EXPECT_EQ("1", hidden.cell(2, 3).text);

  std::string rows;
  for (int r = 1; r <= 100; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" +
            std::to_string(r) + "\"><v>1</v></c></row>";
  }
  // This one range covers 100 * 16384 = 1638400 cells, above the limit of 1048576, so a few bytes
  // of markup cannot blow the sheet up.
  const auto huge = write("huge.xlsx", rows, "<mergeCell ref=\"A1:XFD100\"/>");
  expect_error<XlsxError>([&] { active_sheet_of(huge); },
                          "merged ranges in xl/worksheets/sheet1.xml cover "
                          "more than 1048576 cells");
}

TEST(Workbook, FindsTheActiveSheet) {
  // The active sheet here is not the first, so a reader that simply took sheet 0 would fail. The
  // index is the one read_sheet() expects.
  Workbook multi(fixture("fmea_multi_sheet.xlsx"));
  ASSERT_EQ(3u, multi.sheets().size());
  EXPECT_EQ("Revision history", multi.sheets()[0].name);
  EXPECT_EQ(1u, multi.active_sheet());
  EXPECT_EQ("MS-001", multi.read_sheet(1).cell(2, 1).text);

  Workbook japanese(fixture("fmea_japanese.xlsx"));
  EXPECT_EQ("設計FMEA", japanese.sheets().at(0).name);
  EXPECT_EQ(0u, japanese.active_sheet());
}

TEST(Workbook, ReadsEveryRealWorkbook) {
  for (const auto& entry :
       std::filesystem::directory_iterator(shared_fixtures() / "xlsx")) {
    if (entry.path().extension() != ".xlsx") continue;
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_NO_THROW(active_sheet_of(entry.path()));
  }
}

TEST(Workbook, ReadsTheSameFromMemoryAsFromTheFile) {
  for (const auto& entry :
       std::filesystem::directory_iterator(shared_fixtures() / "xlsx")) {
    if (entry.path().extension() != ".xlsx") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Sheet from_file = active_sheet_of(entry.path());
    auto book = Workbook::from_memory(util::read_file(entry.path()));
    const Sheet from_memory = book->read_sheet(book->active_sheet().value());
    EXPECT_EQ(from_file.bounds, from_memory.bounds);
    EXPECT_EQ(from_file.dense_texts(), from_memory.dense_texts());
  }
  // The first text starts with the signature of a zip entry but has no directory behind it, so a
  // look at the leading bytes alone would accept it.
  EXPECT_THROW(Workbook::from_memory("PK\x03\x04 not a zip"), XlsxError);
  EXPECT_THROW(Workbook::from_memory(""), XlsxError);
}

TEST(Workbook, ReadsWorkbooksOfAnotherWriter) {
  TempDir dir;
  const auto path = dir.path() / "written.xlsx";
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* first = workbook_add_worksheet(book, "Notes");
  lxw_worksheet* second = workbook_add_worksheet(book, "DFMEA");
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "dd/mm/yyyy");
  // libxlsxwriter counts rows and columns from 0, so what is written at (5, 27) is read back as
  // cell (6, 28) and sets the bounds.
  worksheet_write_string(first, 0, 0, "not this one", nullptr);
  worksheet_write_string(second, 0, 0, "Failure Mode", nullptr);
  worksheet_write_number(second, 1, 0, 7, nullptr);
  worksheet_write_number(second, 1, 1, 7.25, nullptr);
  worksheet_write_boolean(second, 1, 2, 1, nullptr);
  lxw_datetime when = {2024, 3, 15, 0, 0, 0};
  worksheet_write_datetime(second, 1, 3, &when, date);
  // A2 is row 1, column 0 in these calls and holds 7. The library does not calculate, so the
  // result 14 is passed in to be stored with the formula.
  worksheet_write_formula_num(second, 1, 4, "=A2*2", nullptr, 14);
  worksheet_write_string(second, 5, 27, "far", nullptr);
  worksheet_activate(second);
  // workbook_close() writes the file and frees book with all it made, so the path can be read only
  // after it.
  ASSERT_EQ(LXW_NO_ERROR, workbook_close(book));

  Workbook workbook(path);
  ASSERT_EQ(1u, workbook.active_sheet());
  const Sheet sheet = workbook.read_sheet(1);
  EXPECT_EQ((SheetBounds{6, 28}), sheet.bounds);
  EXPECT_EQ("Failure Mode", sheet.cell(1, 1).text);
  EXPECT_EQ("7", sheet.cell(2, 1).text);
  EXPECT_EQ("7.25", sheet.cell(2, 2).text);
  EXPECT_EQ("TRUE", sheet.cell(2, 3).text);
  // The cell's format puts the day first, yet the text is in ISO order: the format marks the
  // number as a date but does not shape the text.
  EXPECT_EQ("2024-03-15", sheet.cell(2, 4).text);
  EXPECT_EQ("14", sheet.cell(2, 5).text);
  EXPECT_EQ("far", sheet.cell(6, 28).text);
}

TEST(Workbook, ConvertsEveryCellKind) {
  // s="1" picks the second xf and through it the custom format, which must be known as a date in
  // spite of its locale prefix, escaped hyphens and text section. The formula in J1 has no stored
  // value and reads empty, since nothing is calculated. The runs of F1 are joined with their
  // blanks, and its phonetic text is left out.
  const Sheet sheet = sheet_of(
      "<row r=\"1\">"
      "<c r=\"A1\"><v>7</v></c><c r=\"B1\"><v>7.0</v></c><c "
      "r=\"C1\"><v>1E-5</v></c>"
      "<c r=\"D1\"><v>1e16</v></c><c r=\"E1\"><v>+007</v></c>"
      "<c r=\"F1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t "
      "xml:space=\"preserve\">line </t></r>"
      "<rPh><t>phonetic</t></rPh></is></c>"
      "<c r=\"G1\" t=\"d\"><v>2024-03-15T00:00:00</v></c>"
      "<c r=\"H1\" t=\"d\"><v>2024-06-01T14:30:05.250Z</v></c>"
      "<c r=\"I1\" t=\"s\"><v>0</v></c><c r=\"J1\"><f>A1*2</f></c>"
      "<c r=\"K1\" s=\"1\"><v>0.5</v></c><c r=\"L1\" s=\"1\"><v>60</v></c>"
      "<c r=\"M1\" s=\"1\"><v>-3</v></c><c r=\"N1\" "
      "t=\"str\"><v>a_x000D_b</v></c>"
      "</row>",
      "<si><t>tab&#9;x</t></si>",
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" "
      "formatCode=\"[$-409]yyyy\\-mm\\-dd;@\"/>"
      "</numFmts><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf "
      "numFmtId=\"164\"/></cellXfs>");
  // Column 2 keeps the point the file gives it, while +007 becomes the integer 7. Serial 0.5 has
  // no day part and gives a time alone; serial 60 is 60 days after 1899-12-30, which is
  // 1900-02-28. Midnight in column 7 drops the time, and column 8 keeps its fraction of a second.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "7"},          {2, "7.0"},
      {3, "1e-05"},      {4, "1e+16"},
      {5, "7"},          {6, "inline "},
      {7, "2024-03-15"}, {8, "2024-06-01 14:30:05.250"},
      {9, "tab\tx"},     {10, ""},
      {11, "12:00:00"},  {12, "1900-02-28"},
      {13, "-3"},        {14, "a\rb"}};
  for (const auto& [column, text] : cases) {
    EXPECT_EQ(text, sheet.cell(1, column).text) << "column " << column;
  }
  EXPECT_EQ(CellKind::INTEGER, sheet.cell(1, 13).kind);  // no date before 1900
}

TEST(Workbook, ReadsRowsAroundCommentsAndCdata) {
  // End tags stand here as mere text, in a comment, in CDATA and in a processing instruction. A
  // search for the bytes of </row> or </sheetData> would cut the sheet at those places.
  const Sheet sheet = sheet_of(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><!-- </row> -->"
      "<row r=\"2\"><c r=\"A2\" "
      "t=\"inlineStr\"><is><t><![CDATA[a</row>b]]></t></is></c></row>"
      "<?note </sheetData> ?><row r=\"3\"><c r=\"A3\"><v>3</v></c></row>");
  ASSERT_EQ(3u, sheet.rows.size());
  EXPECT_EQ("1", sheet.cell(1, 1).text);
  EXPECT_EQ("a</row>b", sheet.cell(2, 1).text);
  EXPECT_EQ("3", sheet.cell(3, 1).text);
}

// Rows that close themselves never end a run of rows; megabytes of them
// must still be read in linear time and bounded memory.
TEST(Workbook, ReadsLongStretchesOfEmptyRows) {
  // Rows without cells are not kept, so sheet.rows ends up with the one row that has a cell, still
  // numbered 300001.
  std::string data;
  for (int r = 1; r <= 300000; ++r)
    data += "<row r=\"" + std::to_string(r) + "\"/>";
  data += "<row r=\"300001\"><c r=\"B300001\"><v>5</v></c></row>";
  const Sheet sheet = sheet_of(data);
  EXPECT_EQ((SheetBounds{300001, 2}), sheet.bounds);
  ASSERT_EQ(1u, sheet.rows.size());
  EXPECT_EQ("5", sheet.cell(300001, 2).text);
}

TEST(Workbook, KeepsAFarCellSparse) {
  // These bounds span 2^34 positions, so storage has to follow the cells present and not the
  // bounds.
  const Sheet sheet =
      sheet_of("<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>");
  EXPECT_EQ((SheetBounds{1048576, 16384}), sheet.bounds);
  ASSERT_EQ(1u, sheet.rows.size());
  EXPECT_EQ(1048576, sheet.rows[0].number);
  ASSERT_EQ(1u, sheet.rows[0].cells.size());
  EXPECT_EQ(16384, sheet.rows[0].cells[0].column);
}

TEST(Workbook, NumbersCellsAndRowsWithoutReferences) {
  // A cell without a reference follows the one before it, so column 4 comes after C2, and a row
  // without a number lies one below the previous row.
  const Sheet sheet = sheet_of(
      "<row><c><v>1</v></c><c><v>2</v></c></row><row><c r=\"C2\"><v>3</v></c>"
      "<c><v>4</v></c></row>");
  EXPECT_EQ("2", sheet.cell(1, 2).text);
  EXPECT_EQ("4", sheet.cell(2, 4).text);
}

TEST(Workbook, RefusesBadFiles) {
  TempDir dir;
  const auto text = dir.write("plain.xlsx", "ID,Failure Mode\n1,Open\n");
  expect_error<XlsxError>([&] { Workbook w(text); },
                          "not an XLSX workbook (Not a zip archive)");

  const auto no_workbook = dir.path() / "empty.xlsx";
  write_zip(no_workbook, {{"hello.txt", "hi"}});
  expect_error<XlsxError>(
      [&] { Workbook w(no_workbook); },
      "the file holds no workbook (xl/workbook.xml is missing)");

  auto parts = workbook_parts("");
  parts["xl/workbook.xml"] = "<workbook><sheets>";
  const auto broken = dir.path() / "broken.xlsx";
  write_zip(broken, parts);
  expect_error<XlsxError>(
      [&] { Workbook w(broken); },
      "XML error in xl/workbook.xml: Start-end tags mismatch");

  // A workbook part that inflates beyond the limit is refused before it is
  // held in memory.
  parts = workbook_parts("");
  // The part's own text plus MAX_SMALL_PART_BYTES blanks exceeds the limit. Blanks after the root
  // element are valid XML and deflate to very little, so neither the parser nor the size of the
  // file would give the part away.
  parts["xl/workbook.xml"].append(MAX_SMALL_PART_BYTES, ' ');
  const auto bomb = dir.path() / "bomb.xlsx";
  write_zip(bomb, parts);
  expect_error<XlsxError>([&] { Workbook w(bomb); },
                          "part xl/workbook.xml inflates to more than 33554432 "
                          "bytes (limit for a safe read)");
}

TEST(Workbook, RefusesDamagedSheets) {
  // Each text is placed inside <sheetData>, so a missing end tag meets the </sheetData> that
  // workbook_parts() adds. The shared string case fails because sheet_of() writes no table here,
  // and 1048577 and XFE lie one past the last row and column.
  const struct {
    const char* sheet_data;
    const char* message;
  } cases[] = {
      {"<row r=\"1\"><c r=\"A1\"><v>1</v></c>",
       "XML error in xl/worksheets/sheet1.xml: Start-end tags mismatch"},
      {"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>",
       "XML error in xl/worksheets/sheet1.xml: unexpected end tag "
       "</sheetData>"},
      {"<!-- a comment turns the fast path off --><row r=\"1\"><c "
       "r=\"A1\"><v>1</c></row>",
       "XML error in xl/worksheets/sheet1.xml: Start-end tags mismatch"},
      {"<row r=\"1\"><c r=\"A1\" t=s><v>1</v></c></row>",
       "XML error in xl/worksheets/sheet1.xml: Error parsing element "
       "attribute"},
      {"<row r=\"2\"/><row r=\"1\"/>",
       "row 1 in xl/worksheets/sheet1.xml follows row 2: rows out of order"},
      {"<row r=\"1048577\"/>",
       "row 1048577 in xl/worksheets/sheet1.xml lies outside the sheet (rows 1 "
       "to 1048576)"},
      {"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>",
       "cell reference 'XFE1' in xl/worksheets/sheet1.xml is not valid"},
      {"<row r=\"1\"><c r=\"B1\" t=\"s\"><v>3</v></c></row>",
       "cell B1 names shared string '3', but the table holds 0"},
      {"<row r=\"1\"><c r=\"A1\"><v>12abc</v></c></row>",
       "cell A1 holds '12abc', which is not a number"},
      {"<!DOCTYPE x [<!ENTITY a \"b\">]>",
       "XML error in xl/worksheets/sheet1.xml: document type declarations are "
       "not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet_data);
    expect_error<XlsxError>([&] { sheet_of(c.sheet_data); }, c.message);
  }
}

// Flips a bit of the checksum the container records for member, in its
// central directory entry and in its local header.
void damage_checksum(const std::filesystem::path& path,
                     const std::string& member) {
  std::string bytes = util::read_file(path);
  // char may be signed, and a byte such as 0xE9 would then widen to a huge size_t; going through
  // unsigned char keeps it at 233. Zip fields are little-endian, so the second byte is the high
  // one.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1]))
               << 8;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    // In a central directory entry the name starts at 46 and its length stands at 28; comparing
    // that full length keeps a longer name that begins with member from matching.
    if (bytes.compare(at + 46, u16(at + 28), member) != 0) continue;
    // The entry holds the checksum at 16 and the offset of the local header at 42; in that header
    // the checksum is at 14. Flipping the same bit in both keeps them in agreement, so it is the
    // inflated data that contradicts them. The file keeps its length, and with it the stored
    // offsets.
    bytes[at + 16] ^= 1;
    bytes[u32(at + 42) + 14] ^= 1;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return;
  }
  // FAIL() returns from the function it stands in, which gtest allows only where the return type
  // is void.
  FAIL() << member << " not in " << path;
}

// Sheets large enough to be read by helper threads as well as small ones,
// stored or deflated, give the same cells; a damaged checksum is reported.
TEST(Workbook, ReadsSheetsHoweverTheContainerHoldsThem) {
  // Column A points into the shared strings by r % 3, B holds a real and C an inline text, so
  // several kinds of cell pass through both containers. Row 4 gives 4 % 3 = 1, hence "one" below.
  const auto rows_up_to = [](int last) {
    std::string rows;
    for (int r = 1; r <= last; ++r) {
      const std::string n = std::to_string(r);
      rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" +
              std::to_string(r % 3) + "</v></c><c r=\"B" + n + "\"><v>" + n +
              ".5</v></c><c r=\"C" + n +
              "\" t=\"inlineStr\"><is><t>row text</t></is></c></row>";
    }
    return rows;
  };
  const std::string strings =
      "<si><t>zero</t></si><si><t>one</t></si>"
      "<si><t>two</t></si>";
  TempDir dir;
  for (const bool large : {false, true}) {
    const auto parts = workbook_parts(rows_up_to(large ? 8000 : 10), strings);
    const auto deflated = dir.path() / "deflated.xlsx";
    const auto stored = dir.path() / "stored.xlsx";
    write_zip(deflated, parts);
    write_zip(stored, parts,
              {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"});
    SCOPED_TRACE(large ? "large" : "small");
    const Sheet sheet = active_sheet_of(deflated);
    EXPECT_EQ("one", sheet.cell(4, 1).text);
    EXPECT_EQ("4.5", sheet.cell(4, 2).text);
    EXPECT_EQ(active_sheet_of(stored).rows.size(), sheet.rows.size());
    EXPECT_EQ(active_sheet_of(stored).dense_texts(), sheet.dense_texts());

    // The damage comes last, since the same file has to read well first.
    damage_checksum(deflated, "xl/worksheets/sheet1.xml");
    expect_error<XlsxError>(
        [&] { active_sheet_of(deflated); },
        "cannot inflate part xl/worksheets/sheet1.xml: CRC error");
  }
}

// The table keeps every item apart however its escapes and runs shrink or
// join the texts.
TEST(Workbook, ReadsSharedStringsWithEscapesAndRuns) {
  // In A1 _x000D_ becomes a carriage return and _x005F_ an underscore, and the _x left over is
  // plain text. B1 splits an escape over two runs, c_x00 and 0A_d, so runs must be joined before
  // escapes are decoded. _xD800_ names half of a surrogate pair, which is no character by itself,
  // and stays as written.
  const Sheet sheet = sheet_of(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
      "t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" "
      "t=\"s\"><v>3</v></c><c r=\"E1\" t=\"s\"><v>4</v></c></row>",
      "<si><t>a_x000D_b_x005F_x</t></si><si><r><t>c_x00</t></r><r><t>0A_d</t>"
      "</r><rPh><t>phonetic</t></rPh></si><si><t/></si><si><t>plain</t></si>"
      "<si><t>_xD800_</t></si>");
  EXPECT_EQ("a\rb_x", sheet.cell(1, 1).text);
  EXPECT_EQ("c\nd", sheet.cell(1, 2).text);
  EXPECT_EQ(CellKind::EMPTY, sheet.cell(1, 3).kind);
  EXPECT_EQ("plain", sheet.cell(1, 4).text);
  EXPECT_EQ("_xD800_", sheet.cell(1, 5).text);
}

// A table large enough to be parsed on helper threads keeps its order, and
// of two damaged items the first is the one reported.
TEST(Workbook, ReadsLargeSharedStringTablesInOrder) {
  // bad_end leaves out a </t>, and bad_attribute writes an attribute without a value. The two give
  // different messages, so the message tells which item was reported. -1 matches no index and
  // gives an intact table.
  const auto table = [](int bad_end, int bad_attribute) {
    std::string items;
    for (int i = 0; i < 30000; ++i) {
      items += i == bad_attribute ? "<si><t a=>" : "<si><t>";
      items += "item " + std::to_string(i);
      items += i == bad_end ? "</si>" : "</t></si>";
    }
    return items;
  };
  const std::string row =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
      "t=\"s\"><v>29999</v></c></row>";
  const Sheet sheet = sheet_of(row, table(-1, -1));
  EXPECT_EQ("item 0", sheet.cell(1, 1).text);
  EXPECT_EQ("item 29999", sheet.cell(1, 2).text);
  // Both orders are tried, since with one alone a fixed preference for either kind of error would
  // go unnoticed.
  expect_error<XlsxError>(
      [&] { sheet_of(row, table(5000, 25000)); },
      "XML error in xl/sharedStrings.xml: Start-end tags mismatch");
  expect_error<XlsxError>(
      [&] { sheet_of(row, table(25000, 5000)); },
      "XML error in xl/sharedStrings.xml: Error parsing element attribute");
}

TEST(Workbook, RefusesReadsAfterClose) {
  Workbook workbook(fixture("fmea_basic_en.xlsx"));
  workbook.close();
  expect_error<XlsxError>([&] { workbook.read_sheet(0); },
                          "the workbook is closed");
}

}  // namespace
}  // namespace tarven::adapters::xlsx
