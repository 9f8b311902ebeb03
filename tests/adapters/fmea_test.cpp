/*
 * Pins down how an FMEA workbook becomes a list of items: choosing the sheet, finding the header
 * row, mapping columns to fields, converting rows, and wording the errors and the notes on
 * unreadable ratings. Most tests run parse_fmea or read_fmea on a stored fixture, on a small sheet
 * from write_rows, or on raw XML parts zipped by hand. The last three call the header search, the
 * column mapping and the row conversion directly. Most messages are compared in full, so rewording
 * one means changing its expectation here.
 */
#include "adapters/fmea.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "adapters/xlsx_parts.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace tarven::adapters {
namespace {

using models::FMEAItem;
using tarven::testing::expect_error;
using tarven::testing::shared_fixtures;
using tarven::testing::TempDir;
using tarven::testing::workbook_parts;
using tarven::testing::write_zip;
using Strings = std::vector<std::string>;

std::filesystem::path fixture(const std::string& name) {
  return shared_fixtures() / "xlsx" / name;
}

// Keeps order and duplicates, so comparing the result also checks how many rows were read and in
// what order.
Strings ids_of(const std::vector<FMEAItem>& items) {
  Strings ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

// Rows written with libxlsxwriter: a text cell for every non-empty entry.
std::filesystem::path write_rows(const TempDir& dir,
                                 const std::vector<Strings>& rows) {
  // The name is the same on every call, so a second call with the same directory replaces the
  // first workbook. Parse each one before writing the next.
  const auto path = dir.path() / "rows.xlsx";
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "DFMEA");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // Skipping leaves the cell out of the sheet instead of storing empty text. Later cells keep
      // their place because r and c still count it, so an empty row in the middle doesn't shift
      // the row numbers below it.
      if (rows[r][c].empty()) continue;
      // Ratings go in as text too, so "9" tests the conversion from text. Tests that need real
      // number cells call worksheet_write_number themselves.
      worksheet_write_string(sheet, static_cast<lxw_row_t>(r),
                             static_cast<lxw_col_t>(c), rows[r][c].c_str(),
                             nullptr);
    }
  }
  // Closing is what writes the file, and it also frees the workbook, so book and sheet must not be
  // used after this.
  if (workbook_close(book) != LXW_NO_ERROR)
    throw std::runtime_error("workbook not written");
  return path;
}

// One expected item. An empty failure_mode means that it is not compared, which suits tables that
// are about other columns.
struct Expected {
  std::string id;
  std::string failure_mode;
  long long s, o, d;
  std::string ap;
  Strings linked;
  bool safety;
};

void expect_items(const std::vector<FMEAItem>& items,
                  const std::vector<Expected>& expected) {
  // Stops before the loop could index past the shorter list. It leaves only this helper, so the
  // calling test carries on after it.
  ASSERT_EQ(expected.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& e = expected[i];
    const auto& item = items[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.id, item.id);
    if (!e.failure_mode.empty()) {
      EXPECT_EQ(e.failure_mode, item.failure_mode);
    }
    EXPECT_EQ(e.s, item.severity);
    EXPECT_EQ(e.o, item.occurrence);
    EXPECT_EQ(e.d, item.detection);
    EXPECT_EQ(e.ap, item.ap);
    EXPECT_EQ(e.linked, item.linked_components);
    EXPECT_EQ(e.safety, item.safety_relevant);
    // Nothing read from a workbook fills requirement_ids.
    EXPECT_TRUE(item.requirement_ids.empty());
  }
}

TEST(ParseFmea, ReadsTheBasicWorkbook) {
  const auto items = parse_fmea(fixture("fmea_basic_en.xlsx"));
  // The safety flag follows the severity: the rows rated 9 and 10 carry it, while DF-003 with 8
  // does not.
  expect_items(
      items,
      {{"DF-001", "Open contact", 6, 3, 4, "L", {"J1"}, false},
       {"DF-002", "Fuse does not open", 10, 2, 3, "H", {"F1"}, true},
       {"DF-003", "Diode short", 8, 3, 4, "M", {"D2", "U1"}, false},
       {"DF-004", "Output voltage low", 7, 4, 3, "M", {"U1"}, false},
       {"DF-005", "Output voltage high", 9, 2, 5, "H", {"U1", "C2"}, true},
       {"DF-006", "Overtemperature", 6, 4, 4, "M", {"U1"}, false},
       {"DF-007", "Capacitance loss", 5, 5, 5, "M", {"C1"}, false},
       {"DF-008", "ESR out of range", 6, 3, 4, "L", {"C2"}, false},
       {"DF-009", "Capacitor cracked", 4, 2, 6, "L", {"C3"}, false},
       {"DF-010", "LED dark", 2, 2, 2, "L", {"D1", "R1"}, false},
       {"DF-011", "Resistance too low", 3, 3, 5, "L", {"R1"}, false},
       {"DF-012", "Enable pin floating", 7, 2, 3, "L", {"R2", "U1"}, false}});
  const FMEAItem& first = items.at(0);
  EXPECT_EQ("Input connector J1", first.item);
  EXPECT_EQ("Supply 5 V to the board", first.function);
  EXPECT_EQ("Board unpowered", first.failure_effect);
  EXPECT_EQ("Connector not fully mated", first.failure_cause);
  EXPECT_EQ("Latching connector selected", first.prevention_control);
  EXPECT_EQ("Pull test in EVT", first.detection_control);
}

TEST(ParseFmea, ReadsJapaneseHeaders) {
  const auto items = parse_fmea(fixture("fmea_japanese.xlsx"));
  // Ids of this form are built from the sheet row when a row has none of its own, row 2 giving
  // FMEA-002. They skip a number wherever a row yields no item.
  ASSERT_EQ((Strings{"FMEA-002", "FMEA-003", "FMEA-004", "FMEA-005", "FMEA-006",
                     "FMEA-008"}),
            ids_of(items));
  EXPECT_TRUE(items[1].safety_relevant);
  EXPECT_EQ(10, items[1].severity);
  EXPECT_EQ(9, items[2].severity);
  EXPECT_EQ((Strings{"U1", "C2"}), items[2].linked_components);
  // The ideographic comma does not split a component list, so this stays one entry. Commas,
  // semicolons and spaces do split, as RowToFmeaItem shows.
  EXPECT_EQ((Strings{"C1、C2"}), items[3].linked_components);
  EXPECT_EQ("M", items[3].ap);
  EXPECT_EQ("出力コンデンサ C2", items[4].item);
  EXPECT_EQ("L", items[5].ap);
}

TEST(ParseFmea, ReadsTitleRowsAndNumericIds) {
  // Ids need not be unique: both rows with id 6 stay separate items, in sheet order. The
  // lower-case "l" shows that the action priority is passed on as written.
  expect_items(
      parse_fmea(fixture("fmea_title_rows.xlsx")),
      {{"1", "Output voltage low", 7, 4, 3, "M", {"U1"}, false},
       {"2", "Output voltage high", 9, 2, 5, "H", {"U1"}, true},
       {"3", "ESR out of range", 6, 3, 4, "l", {"C2"}, false},
       {"FMEA-007", "Capacitance loss", 5, 5, 5, "M", {"C1"}, false},
       {"5", "LED dark", 2, 2, 2, "L", {"D1", "R1"}, false},
       {"6", "Fuse does not open", 10, 2, 3, "H", {"F1"}, true},
       {"6", "Nuisance tripping", 6, 3, 3, "L", {"F1"}, false},
       {"8", "Enable pin floating", 7, 2, 3, "L", {"R2", "U1"}, false}});
}

// Item, function and failure mode merged over the rows of their causes
// reach every one of those rows; a merged control over a rating column
// leaves a rating that is no number.
TEST(ParseFmea, ReadsMergedRangesIntoEveryCoveredRow) {
  // read_fmea returns the items together with not_checked, the notes on ratings that had to be
  // read as 1. parse_fmea gives the items alone.
  const FmeaRead read = read_fmea(fixture("fmea_merged.xlsx"));
  const auto& items = read.items;
  ASSERT_EQ((Strings{"DF-101", "DF-102", "DF-103", "DF-104", "DF-105", "DF-106",
                     "DF-107", "DF-108"}),
            ids_of(items));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(items[i].id);
    EXPECT_EQ("LDO regulator U1", items[i].item);
    EXPECT_EQ("Regulate 3.3 V output", items[i].function);
    EXPECT_EQ("Output voltage high", items[i].failure_mode);
    // The range covers rows 3 to 5, which are the three items of this loop. It lets a reader of
    // the items see that they share one failure mode cell.
    EXPECT_EQ("F3:F5", items[i].failure_mode_range);
  }
  EXPECT_EQ("Feedback pin open", items[1].failure_cause);
  EXPECT_EQ((Strings{"U1", "D2"}), items[2].linked_components);
  EXPECT_EQ("LDO regulator U1", items[3].item);
  EXPECT_EQ("Dissipate heat", items[3].function);
  // A failure mode in a cell of its own has no range.
  EXPECT_EQ("", items[3].failure_mode_range);
  EXPECT_EQ("See control plan CP-12", items[5].prevention_control);
  // The merged text reaches the occurrence column as well, where it is no number, so the rating
  // falls back to 1. Data starts in row 3, so index 5 is row 8, the row named in the note below.
  EXPECT_EQ(1, items[5].occurrence);
  EXPECT_EQ("Status LED D1 / R1", items[7].item);
  EXPECT_EQ((Strings{"D1", "R1"}), items[7].linked_components);
  EXPECT_EQ((Strings{"SOD_INCONSISTENCY: occurrence empty or not a number in 1 "
                     "FMEA row "
                     "(row 8), read as 1"}),
            read.not_checked);
}

TEST(ParseFmea, ReadsCachedFormulaResults) {
  // A workbook stores the last result of a formula beside the formula, and these stored results
  // are what the items hold. DF-005 yields no item, and the rows after it are still read.
  const auto items = parse_fmea(fixture("fmea_formulas.xlsx"));
  expect_items(
      items,
      {{"DF-001", "", 7, 4, 3, "M", {"U1"}, false},
       {"DF-002", "", 9, 2, 5, "H", {"U1", "C2"}, true},
       {"DF-003", "", 6, 7, 4, "M", {"C2"}, false},
       {"DF-004", "", 5, 5, 5, "M", {"C1"}, false},
       {"DF-006", "Enable pin floating", 7, 2, 3, "L", {"R2", "U1"}, false},
       {"DF-007", "", 10, 2, 3, "H", {"F1"}, true}});
}

TEST(ParseFmea, ReadsOnlyTheActiveSheet) {
  // All ids start with MS, so a row taken from another sheet would show up as an extra item.
  expect_items(parse_fmea(fixture("fmea_multi_sheet.xlsx")),
               {{"MS-001", "", 7, 4, 3, "M", {"U1"}, false},
                {"MS-002", "", 9, 2, 5, "H", {"U1"}, true},
                {"MS-003", "", 6, 3, 4, "L", {"C2"}, false},
                {"MS-004", "", 10, 2, 3, "H", {"F1"}, true}});
}

TEST(ParseFmea, ConvertsRatingCells) {
  // Ratings are not forced into 1 to 10: 0, 42 and -3 come through as they are. Only a cell
  // without a usable number becomes 1. The ids 2 and 2.5 show numbers turned into text without a
  // trailing ".0".
  expect_items(parse_fmea(fixture("fmea_rating_values.xlsx")),
               {{"RT-01", "", 8, 8, 8, "H", {"R1", "R2"}, false},
                {"2", "", 8, 8, 8, "h", {}, false},
                {"2.5", "", 1, 1, 7, "L", {"U1", "C2"}, false},
                {"FMEA-005", "", 9, 0, 10, "M", {"C2"}, true},
                {"RT-01", "", 10, 0, 42, "H", {"U1"}, true},
                {"RT-07", "", 1, 1, -3, "L", {"D1"}, false},
                {"RT-08", "", 9, 1, 1, "H", {"R1"}, true},
                {"RT-09", "", 7, 0, 5, "M", {"R2"}, false},
                {"RT-10", "", 1, 10, 0, "L", {"C3"}, false},
                {"RT-11", "", 9, 1, -2, "M", {"C1"}, true}});
}

TEST(ParseFmea, FindsTheHeaderInTheLastSearchedRow) {
  const auto items = parse_fmea(fixture("fmea_wide_dates.xlsx"));
  ASSERT_EQ(
      (Strings{"DF-301", "DF-302", "DF-303", "DF-304", "DF-305", "DF-306"}),
      ids_of(items));
  // The value is expected as year-month-day text, with no time of day.
  EXPECT_EQ("2024-05-20", items[2].detection_control);
  EXPECT_EQ((Strings{"D2", "U1"}), items[2].linked_components);
  EXPECT_TRUE(items[1].safety_relevant);
}

TEST(ParseFmea, ReportsTheFailuresOfRealWorkbooks) {
  // The automatic search ends at row 10, so a header in row 11 is reported along with the setting
  // that names the row directly.
  expect_error<FmeaParseError>(
      [] { parse_fmea(fixture("fmea_header_row11.xlsx")); },
      "Error parsing worksheet: Could not find FMEA header row in rows 1-10. "
      "Expected columns "
      "like 'Failure Mode', 'Severity', etc.; set inputs.fmea_header_row in "
      ".tarven.yml to the "
      "header's row number");
  try {
    // An infinite rating stops the whole parse instead of becoming 1 as other unusable text does.
    // The message carries two prefixes, the outer for the worksheet and the inner for the row.
    parse_fmea(fixture("fmea_rating_inf.xlsx"));
    ADD_FAILURE() << "nothing thrown";
  } catch (const FmeaParseError& e) {
    EXPECT_EQ(
        "Error parsing worksheet: Error parsing row 4: severity 'inf' is not a "
        "finite number",
        std::string(e.what()));
  }
}

TEST(ParseFmea, RefusesMissingAndForeignFiles) {
  TempDir dir;
  // A missing file has an error type of its own, so callers can tell it from a workbook that can't
  // be read.
  expect_error<FileNotFoundError>([&] { parse_fmea(dir.path() / "none.xlsx"); },
                                  "File not found: " +
                                      (dir.path() / "none.xlsx").string());
  // The contents decide, not the extension: plain text named .xlsx is refused because it is no zip
  // archive.
  const auto csv = dir.write("fmea.xlsx", "ID,Failure Mode\n");
  expect_error<FmeaParseError>(
      [&] { parse_fmea(csv); },
      "Failed to open FMEA Excel: not an XLSX workbook (Not a zip archive)");

  auto parts = workbook_parts("");
  // Replaces the workbook part with one whose sheet list is empty. The archive and its XML are
  // sound, so the failure comes from choosing a sheet and lacks the "Error parsing worksheet"
  // prefix.
  parts["xl/workbook.xml"] = std::string("<workbook ") +
                             tarven::testing::SPREADSHEET_NS +
                             "><sheets/></workbook>";
  const auto no_sheets = dir.path() / "no_sheets.xlsx";
  write_zip(no_sheets, parts);
  expect_error<FmeaParseError>([&] { parse_fmea(no_sheets); },
                               "No active worksheet found");

  // A workbook cut short, as an interrupted copy leaves it.
  const std::string whole = util::read_file(fixture("fmea_basic_en.xlsx"));
  // A zip archive keeps its directory at the end, so half a file has none and gives the same
  // message as a file that was never an archive.
  const auto cut = dir.write("cut.xlsx", whole.substr(0, whole.size() / 2));
  expect_error<FmeaParseError>(
      [&] { parse_fmea(cut); },
      "Failed to open FMEA Excel: not an XLSX workbook (Not a zip archive)");
  // Flipped bytes inside the compressed sheet: the damage shows when it is read.
  std::string flipped = whole;
  // The first place the name occurs is the entry's local header, with the compressed data behind
  // it. Starting 60 bytes on clears the 24-character name. The directory at the end stays intact,
  // so the archive still opens and only inflating the sheet fails.
  const auto sheet_at = flipped.find("xl/worksheets/sheet1.xml");
  for (std::size_t i = sheet_at + 60; i < sheet_at + 160; ++i)
    flipped[i] = static_cast<char>(~flipped[i]);
  const auto damaged_data = dir.write("flipped.xlsx", flipped);
  expect_error<FmeaParseError>(
      [&] { parse_fmea(damaged_data); },
      "Error parsing worksheet: cannot inflate part xl/worksheets/sheet1.xml: "
      "Zlib error: data error");

  // The row element is never closed, which makes the sheet malformed XML inside a sound archive.
  parts = workbook_parts("<row r=\"1\"><c r=\"A1\"><v>1</v></c>");
  const auto damaged = dir.path() / "damaged.xlsx";
  write_zip(damaged, parts);
  try {
    parse_fmea(damaged);
    ADD_FAILURE() << "nothing thrown";
  } catch (const FmeaParseError& e) {
    // Only the start is compared, which leaves the XML parser's own description of the error open.
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Error parsing worksheet: XML error in xl/worksheets/sheet1.xml: "))
        << e.what();
  }
}

TEST(ParseFmea, ReportsSheetShapeErrors) {
  TempDir dir;
  expect_error<FmeaParseError>(
      [&] {
        // A header alone is an error, not an empty list of items.
        parse_fmea(write_rows(dir, {{"ID", "Failure Mode"}}));
      },
      "Error parsing worksheet: FMEA Excel must have at least a header row and "
      "one data row");
  expect_error<FmeaParseError>(
      [&] {
        // S, O and D side by side are enough to make this the header row, so the parse gets as far
        // as missing the failure mode column. The list in the message keeps the empty header as ''
        // and puts a text containing an apostrophe in double quotes.
        parse_fmea(
            write_rows(dir, {{"ID", "S", "O", "D", "", "It's"}, {"1", "9"}}));
      },
      "Error parsing worksheet: Required column 'Failure Mode' not found. "
      "Available headers: "
      "['ID', 'S', 'O', 'D', '', \"It's\"] (header row 1; map the column with "
      "inputs.fmea_columns.failure_mode in .tarven.yml)");
}

TEST(ParseFmea, PadsTheHeaderListToTheLastColumn) {
  TempDir dir;
  const auto path = dir.path() / "far.xlsx";
  // XFD1048576 is the last cell an xlsx sheet can have. One value there makes the sheet as wide
  // and as long as possible while only four cells are stored.
  write_zip(path,
            workbook_parts(
                "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>S</t></is></c>"
                "<c r=\"B1\" t=\"inlineStr\"><is><t>O</t></is></c>"
                "<c r=\"C1\" t=\"inlineStr\"><is><t>D</t></is></c></row>"
                "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>"));
  try {
    parse_fmea(path);
    ADD_FAILURE() << "nothing thrown";
  } catch (const FmeaParseError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.ends_with("['S', 'O', 'D', " +
                                  [] {
                                    std::string rest;
                                    // The sheet has 16384 columns and three have headers, so 16381
                                    // empty entries follow. The first has no comma of its own
                                    // because the text before it already ends with one.
                                    for (int i = 3; i < 16384; ++i)
                                      rest += i == 3 ? "''" : ", ''";
                                    return rest;
                                  }() +
                                  "] (header row 1; map the column with "
                                  "inputs.fmea_columns.failure_mode in "
                                  ".tarven.yml)"))
        << message.substr(0, 200);
  }
}

TEST(ParseFmea, SkipsEmptyRowsAndRowsWithoutFailureMode) {
  TempDir dir;
  // Row 2 has no id and takes FMEA-002 from its row number. X-2 has no failure mode and is dropped
  // before its severity is converted, so its "inf" raises no error. The "high" of X-3 is no number
  // and reads as 1.
  const auto items = parse_fmea(write_rows(dir, {{"ID", "Failure Mode", "S"},
                                                 {"", "Open", "9"},
                                                 {},
                                                 {"X-2", "", "inf"},
                                                 {"X-3", "Short", "high"}}));
  ASSERT_EQ((Strings{"FMEA-002", "X-3"}), ids_of(items));
  EXPECT_EQ(9, items[0].severity);
  EXPECT_TRUE(items[0].safety_relevant);
  EXPECT_EQ(1, items[1].severity);
}

TEST(ParseFmea, PassesOverATitleRowWithoutTheColumnsOfAHeader) {
  TempDir dir;
  // The title contains the words "Failure Mode", but its row has no other header column and is
  // passed over. The header is then row 2, so the first item lies in row 3 and becomes FMEA-003.
  const auto items = parse_fmea(
      write_rows(dir, {{"Design FMEA - Failure Mode and Effects Analysis"},
                       {"ID", "Failure Mode", "S"},
                       {"", "Open", "9"},
                       {"X-3", "Short", "8"}}));
  ASSERT_EQ((Strings{"FMEA-003", "X-3"}), ids_of(items));
  EXPECT_EQ("Open", items[0].failure_mode);
  EXPECT_EQ(8, items[1].severity);
}

TEST(ParseFmea, ReadsColumnsMappedByTheConfiguration) {
  TempDir dir;
  using F = FmeaField;
  // Configured texts match headers regardless of case, outer blanks and the kind of white space:
  // "OCUURANCE" finds "Ocuurance", and two spaces match the line break in the item header. The
  // failure mode is not configured here and is still found by its usual name.
  const auto items = parse_fmea(
      write_rows(dir, {{"No", "設計製程項目\n(Process Design Item)",
                        "潛在失效模式\n(Potential Failure Mode)", "嚴重度(S)",
                        "Ocuurance", "Current Detection Control (DC)",
                        "Detection (D)", "嚴重度(S)"},
                       {"1", "Wafer", "Film too thin", "9", "4",
                        "Thickness gauge", "3", "2"}}),
      {.columns = {{F::SEVERITY, " 嚴重度(S) "},
                   {F::OCCURRENCE, "OCUURANCE"},
                   {F::ITEM, "設計製程項目  (Process Design Item)"},
                   {F::DETECTION_CONTROL, "Current Detection Control (DC)"}}});
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ("Wafer", items[0].item);
  EXPECT_EQ("Film too thin", items[0].failure_mode);
  // The leftmost of the two columns so headed: the rating before actions.
  EXPECT_EQ(9, items[0].severity);
  EXPECT_EQ(4, items[0].occurrence);
  EXPECT_EQ("Thickness gauge", items[0].detection_control);
  // The control's column is taken, so the rating finds its own column.
  EXPECT_EQ(3, items[0].detection);

  // A mapped field never falls back to the column its aliases name.
  const auto rerated = parse_fmea(
      write_rows(dir, {{"Failure Mode", "Severity", "Severity after action"},
                       {"Open", "9", "3"}}),
      {.columns = {{F::SEVERITY, "Severity after action"}}});
  // Had the field fallen back to the "Severity" column, this would be 9.
  EXPECT_EQ(3, rerated.at(0).severity);
}

TEST(ParseFmea, FindsTheHeaderByRowNumberOrMappedTexts) {
  TempDir dir;
  using F = FmeaField;
  const std::vector<std::pair<F, std::string>> columns = {
      {F::ITEM, "Device"},
      {F::FAILURE_MODE, "Type of Failiure"},
      {F::OCCURRENCE, "Probability"}};
  std::vector<Strings> rows = {{"Severity Table", "Explanation"},
                               {"0", "No implication"},
                               {"1", "Parts not operating"}};
  // Fills up with empty rows to 11, so the header lands in row 12, beyond the automatic search,
  // and the item in row 13.
  rows.resize(11);
  rows.push_back({"Device", "Type of Failiure", "Possible cause", "Probability",
                  "Severity"});
  rows.push_back({"Motor driver", "Hardware failure", "Broken chip", "2", "3"});
  const auto path = write_rows(dir, rows);
  // The row number counts from 1, as the sheet shows it. Naming it also keeps the "Severity Table"
  // legend in row 1 from being considered.
  const auto items = parse_fmea(path, {.columns = columns, .header_row = 12});
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ("FMEA-013", items[0].id);
  EXPECT_EQ("Motor driver", items[0].item);
  EXPECT_EQ("Hardware failure", items[0].failure_mode);
  // Fields left out of the configuration are still matched by their usual names, here "Possible
  // cause".
  EXPECT_EQ("Broken chip", items[0].failure_cause);
  EXPECT_EQ(2, items[0].occurrence);
  EXPECT_EQ(3, items[0].severity);

  // Within the first ten rows, a row holding every mapped header is the header.
  const auto near =
      parse_fmea(write_rows(dir, {{"Legend"},
                                  {"Device", "Type of Failiure", "Severity"},
                                  {"Motor", "Stall", "7"}}),
                 {.columns = {{F::FAILURE_MODE, "Type of Failiure"}}});
  ASSERT_EQ(1u, near.size());
  EXPECT_EQ("Stall", near[0].failure_mode);
}

TEST(ParseFmea, ReadsTheWorksheetNamedByTheOptions) {
  TempDir dir;
  const auto path = dir.path() / "sheets.xlsx";
  // Built by hand because write_rows makes only one sheet. Both sheets have a valid header, so
  // only the choice of sheet decides which item comes back.
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* legend = workbook_add_worksheet(book, "Legend");
  worksheet_write_string(legend, 0, 0, "Failure Mode", nullptr);
  worksheet_write_string(legend, 0, 1, "S", nullptr);
  worksheet_write_string(legend, 1, 0, "Legend row", nullptr);
  lxw_worksheet* dfmea = workbook_add_worksheet(book, "Design FMEA");
  worksheet_write_string(dfmea, 0, 0, "Failure Mode", nullptr);
  worksheet_write_string(dfmea, 0, 1, "S", nullptr);
  worksheet_write_string(dfmea, 1, 0, "Open", nullptr);
  worksheet_write_number(dfmea, 1, 1, 9, nullptr);
  ASSERT_EQ(LXW_NO_ERROR, workbook_close(book));
  // No sheet was activated, so the first one is the active sheet and is read by default.
  EXPECT_EQ("Legend row", parse_fmea(path).at(0).failure_mode);
  // Sheet names are matched without regard to case.
  const auto items = parse_fmea(path, {.sheet = "design fmea"});
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(9, items[0].severity);
  // A name that matches no sheet is an error that lists the sheets in workbook order. There is no
  // falling back to the active sheet.
  expect_error<FmeaParseError>([&] { parse_fmea(path, {.sheet = "DFMEA"}); },
                               "Worksheet 'DFMEA' named by inputs.fmea_sheet "
                               "not found. Sheets: ['Legend', 'Design FMEA']");
}

TEST(ReadFmea, ListsTheRatingsTheChecksCouldNotSee) {
  TempDir dir;
  struct Case {
    std::vector<Strings> rows;
    FmeaReadOptions options;
    Strings not_checked;
  };
  // Eight rows without a usable detection, one empty and seven with "?". Both kinds count alike,
  // and the note names the first five rows and shortens the rest to "...".
  std::vector<Strings> unrated = {{"Failure Mode", "S", "O", "D"}};
  for (int i = 0; i < 8; ++i)
    unrated.push_back({"Mode", "5", "2", i == 0 ? "" : "?"});
  // In the first case B, C and D have no severity number, in rows 3, 4 and 6. Row 5 has no failure
  // mode, so it is no item and is not counted. "nan" is noted here, whereas "inf" would be an
  // error. With config_hints off, the note on a missing column drops its advice on mapping, and a
  // fraction such as 7.5 counts as a number and gives no note.
  const Case cases[] = {
      {{{"Failure Mode", "Severity", "Detection"},
        {"A", "9", "2"},
        {"B", "high", "3"},
        {"C", "", "x"},
        {"", "", "not a row"},
        {"D", "nan", "4.0"}},
       {},
       {"SEVERITY_NO_CONTROL, SAFETY_NO_TEST, SOD_INCONSISTENCY: severity "
        "empty or not a number "
        "in 3 FMEA rows (rows 3, 4, 6), read as 1",
        "SOD_INCONSISTENCY: no occurrence column in the FMEA workbook, "
        "occurrence read as 1 "
        "(map it with inputs.fmea_columns.occurrence)",
        "SOD_INCONSISTENCY: detection empty or not a number in 1 FMEA row (row "
        "4), read as 1"}},
      {unrated,
       {},
       {"SOD_INCONSISTENCY: detection empty or not a number in 8 FMEA rows "
        "(rows 2, 3, 4, 5, 6, "
        "...), read as 1"}},
      {{{"Failure Mode", "S", "O"}, {"A", "9", "2"}},
       {.config_hints = false},
       {"SOD_INCONSISTENCY: no detection column in the FMEA workbook, "
        "detection read as 1"}},
      {{{"Failure Mode", "S", "O", "D"}, {"A", "9", "2", "7.5"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows[0][1]);
    // Each case overwrites the same workbook, so it is written and read within one expression.
    EXPECT_EQ(c.not_checked,
              read_fmea(write_rows(dir, c.rows), c.options).not_checked);
  }
}

TEST(ParseFmea, NamesTheKeyThatMapsAMissingColumn) {
  TempDir dir;
  struct Case {
    std::vector<Strings> rows;
    FmeaReadOptions options;
    std::string message;
  };
  // Eleven legend rows push the header to row 12, past the ten rows searched.
  std::vector<Strings> late_header(11, Strings{"legend"});
  late_header.push_back({"Failure Mode", "S"});
  // Failure mode and severity are required, so lacking either is an error. Occurrence is optional
  // until it is configured: then its text must be found, and a near miss such as "Occurance" for
  // "Ocuurance" does not count. A configured header row must hold something, and row 3 lies below
  // the two rows written.
  const Case cases[] = {
      {{{"Failure Mode", "嚴重度(S)", "Controls"}, {"Open", "9"}},
       {},
       "Required column 'Severity' not found. Available headers: ['Failure "
       "Mode', '嚴重度(S)', "
       "'Controls'] (header row 1; map the column with "
       "inputs.fmea_columns.severity in "
       ".tarven.yml)"},
      {{{"ID", "S", "O", "D"}, {"1", "9"}},
       {},
       "Required column 'Failure Mode' not found. Available headers: ['ID', "
       "'S', 'O', 'D'] "
       "(header row 1; map the column with inputs.fmea_columns.failure_mode in "
       ".tarven.yml)"},
      {{{"Failure Mode", "S", "Occurance"}, {"Open", "9"}},
       {.columns = {{FmeaField::OCCURRENCE, "Ocuurance"}}},
       "Column 'Ocuurance' named by inputs.fmea_columns.occurrence not found "
       "in header row 1. "
       "Available headers: ['Failure Mode', 'S', 'Occurance']"},
      {late_header,
       {},
       "Could not find FMEA header row in rows 1-10. Expected columns like "
       "'Failure Mode', "
       "'Severity', etc.; set inputs.fmea_header_row in .tarven.yml to the "
       "header's row number"},
      {{{"Failure Mode", "S"}, {"Open", "9"}},
       {.header_row = 3},
       "Row 3, named by inputs.fmea_header_row as the header, is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error<FmeaParseError>(
        [&] { parse_fmea(write_rows(dir, c.rows), c.options); },
        "Error parsing worksheet: " + c.message);
  }
}

// Large sheets are parsed in pieces on several threads; rows must come back
// complete and in order, and a late failure must still win over the items.
TEST(ParseFmea, ReadsLargeSheetsInPieces) {
  TempDir dir;
  // Writes 30000 data rows, with "inf" as the severity of bad_row. Rows count from 1 here, so
  // passing 0 gives a workbook without a bad row. libxlsxwriter counts rows from 0 and the header
  // takes the first, so data row r is sheet row r + 1.
  const auto write = [&](const std::string& name, int bad_row) {
    const auto path = dir.path() / name;
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "DFMEA");
    worksheet_write_string(sheet, 0, 0, "ID", nullptr);
    worksheet_write_string(sheet, 0, 1, "Failure Mode", nullptr);
    worksheet_write_string(sheet, 0, 2, "Severity", nullptr);
    for (int r = 1; r <= 30000; ++r) {
      worksheet_write_string(sheet, r, 0, ("ID-" + std::to_string(r)).c_str(),
                             nullptr);
      worksheet_write_string(
          sheet, r, 1, ("Mode " + std::to_string(r % 97)).c_str(), nullptr);
      if (r == bad_row) {
        worksheet_write_string(sheet, r, 2, "inf", nullptr);
      } else if (r % 7000 == 0) {
        // Hits data rows 7000, 14000, 21000 and 28000, spread out so that the notes have to be
        // gathered from different parts of the sheet.
        worksheet_write_string(sheet, r, 2, "tbd", nullptr);
      } else {
        worksheet_write_number(sheet, r, 2, r % 10 + 1, nullptr);
      }
    }
    EXPECT_EQ(LXW_NO_ERROR, workbook_close(book));
    return path;
  };
  const auto read = read_fmea(write("good.xlsx", 0));
  const auto& items = read.items;
  ASSERT_EQ(30000u, items.size());
  // Unrated rows of every batch are counted, the first ones named in order.
  EXPECT_EQ(
      "SEVERITY_NO_CONTROL, SAFETY_NO_TEST, SOD_INCONSISTENCY: severity empty "
      "or not a "
      "number in 4 FMEA rows (rows 7001, 14001, 21001, 28001), read as 1",
      read.not_checked.at(0));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Asserts instead of expecting, since one lost row would make every later id differ and flood
    // the output.
    ASSERT_EQ("ID-" + std::to_string(i + 1), items[i].id);
  }
  // Index 29998 is data row 29999, whose severity is 29999 % 10 + 1 = 10.
  EXPECT_EQ(10, items[29999 - 1].severity);
  // Data row 29000 is sheet row 29001. Thousands of good rows come before it, and the call must
  // still throw and name the right row.
  expect_error<FmeaParseError>([&] { parse_fmea(write("bad.xlsx", 29000)); },
                               "Error parsing worksheet: Error parsing row "
                               "29001: severity 'inf' is not a finite number");
}

TEST(ParseFmea, ReadsTheDemoProjectWorkbook) {
  // Reads the example project's own workbook, so adding or removing rows there means updating the
  // count and the positions below.
  const auto items = parse_fmea(std::filesystem::path(TARVEN_SOURCE_DIR) /
                                "examples" / "demo-project" / "dfmea.xlsx");
  ASSERT_EQ(34u, items.size());
  EXPECT_EQ("DF-001", items.front().id);
  EXPECT_EQ("Power connector J1 22-27-2041", items.front().item);
  EXPECT_EQ((Strings{"C8"}), items.back().linked_components);
  EXPECT_EQ("", items[32].failure_cause);
}

TEST(FindHeaderRow, JoinsCellsWithSingleSpaces) {
  // Results are indices from 0. The cells of a row are trimmed, lower-cased and joined, so
  // "Failure" and "Mode" in neighbouring cells count as one phrase, while an empty cell between
  // them breaks it. S and O need D beside them. In the last case the header is the eleventh row,
  // one past the search.
  const struct {
    std::vector<Strings> rows;
    std::optional<std::size_t> header;
  } cases[] = {
      {{{"Title"}, {"Failure", "Mode"}}, 1},
      {{{"Failure", "", "Mode"}}, std::nullopt},
      {{{"x"}, {" s ", "O", "d"}}, 1},
      {{{"S", "O"}}, std::nullopt},
      {{{"故障モード"}}, 0},
      {{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {"Failure Mode"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.header, _find_header_row(c.rows));
}

TEST(BuildFmeaColumnMap, MapsExactThenSubstring) {
  using F = FmeaField;
  // A header equal to a known name wins over one that merely contains it, and of equal candidates
  // the leftmost is taken, so "S" and "s" give column 0. One column may serve two fields, as
  // "Component Ref" does for item and linked components. A field without a match stays empty.
  const struct {
    Strings header;
    std::vector<std::pair<F, std::optional<std::size_t>>> expected;
  } cases[] = {
      {{"ID", "Item", "Failure Mode", "Effect", "S", "Cause", "O",
        "Detection Controls", "D", "AP", "Reference"},
       {{F::FMEA_ID, 0},
        {F::ITEM, 1},
        {F::FAILURE_MODE, 2},
        {F::FAILURE_EFFECT, 3},
        {F::SEVERITY, 4},
        {F::FAILURE_CAUSE, 5},
        {F::OCCURRENCE, 6},
        {F::DETECTION_CONTROL, 7},
        {F::DETECTION, 8},
        {F::AP, 9},
        {F::LINKED_COMPONENTS, 10},
        {F::FUNCTION, std::nullopt},
        {F::PREVENTION_CONTROL, std::nullopt}}},
      {{"ID", "Focus Element", "Function", "Failure Effect (FE)",
        "Severity (S)", "Failure Mode (FM)", "Failure Cause (FC)",
        "Current Prevention Control (PC)", "Occurrence (O)",
        "Current Detection Control (DC)", "Detection (D)", "AP",
        "Linked Components"},
       {{F::FMEA_ID, 0},
        {F::ITEM, 1},
        {F::FUNCTION, 2},
        {F::FAILURE_EFFECT, 3},
        {F::SEVERITY, 4},
        {F::FAILURE_MODE, 5},
        {F::FAILURE_CAUSE, 6},
        {F::PREVENTION_CONTROL, 7},
        {F::OCCURRENCE, 8},
        {F::DETECTION, 9},
        {F::DETECTION_CONTROL, 9},
        {F::AP, 11},
        {F::LINKED_COMPONENTS, 12}}},
      {{"Component Ref", "Potential Failure Mode",
        "Potential Effect(s) of Failure", "Sev", "Occ", "Det", "RPN"},
       {{F::LINKED_COMPONENTS, 0},
        {F::ITEM, 0},
        {F::FAILURE_MODE, 1},
        {F::FAILURE_EFFECT, 2},
        {F::SEVERITY, 3},
        {F::OCCURRENCE, 4},
        {F::DETECTION, 5},
        {F::AP, 6},
        {F::FMEA_ID, std::nullopt}}},
      {{"S", "s", "番号", "対象の部品", "重大度ランク"},
       {{F::SEVERITY, 0},
        {F::ITEM, std::nullopt},
        {F::LINKED_COMPONENTS, std::nullopt},
        {F::FMEA_ID, std::nullopt}}},
  };
  for (const auto& c : cases) {
    const FmeaColumnMap map = _build_fmea_column_map(c.header);
    // Only the listed fields are compared, so a case says nothing about a field it leaves out.
    for (const auto& [field, column] : c.expected) {
      EXPECT_EQ(column, map[field]) << c.header[0] << ": " << to_string(field);
    }
  }
}

TEST(RowToFmeaItem, ConvertsFieldsOfOneRow) {
  // Only four fields get a column. The others must fall back to their defaults, which is how
  // occurrence comes to be 1 below.
  FmeaColumnMap map;
  map[FmeaField::FAILURE_MODE] = 0;
  map[FmeaField::SEVERITY] = 1;
  map[FmeaField::LINKED_COMPONENTS] = 2;
  map[FmeaField::AP] = 3;
  // The 7 is the sheet row, used for the id because no id column is mapped. "8.0" is accepted as
  // the whole number 8, and mixed or repeated separators leave no empty components.
  auto item =
      _row_to_fmea_item({"Open", "8.0", "R1, R2;U3  C4", " m"}, map, 7).value();
  EXPECT_EQ("FMEA-007", item.id);
  EXPECT_EQ(8, item.severity);
  EXPECT_FALSE(item.safety_relevant);
  EXPECT_EQ(1, item.occurrence);
  EXPECT_EQ((Strings{"R1", "R2", "U3", "C4"}), item.linked_components);
  EXPECT_EQ(" m", item.ap);
  // The row number is padded to three digits but never cut. The row is also shorter than the map
  // expects, and its missing cells read as empty.
  EXPECT_EQ("FMEA-1234", _row_to_fmea_item({"Open"}, map, 1234).value().id);
  // A row without a failure mode returns nothing before its ratings are looked at, so "inf" does
  // not throw.
  EXPECT_FALSE(_row_to_fmea_item({"", "inf"}, map, 3).has_value());
  expect_error<FmeaParseError>(
      [&] {
        // The number is finite but far too large for an integer rating, so it is refused. The
        // message has no row number at this level; the worksheet parser puts that in front.
        _row_to_fmea_item({"Open", "1e30"}, map, 3);
      },
      "severity '1e30' is out of range");
}

}  // namespace
}  // namespace tarven::adapters
