/*
 * Checks the change-rules readers for BOM CSV and FMEA workbooks against the adapter parsers,
 * which serve as the reference. For the same input both sides must give equal items or the same
 * error message, but each side throws its own exception types. Two tests walk the shared fixture
 * folders; the rest use inline text or small workbooks, whose rows come from sheet_with or a
 * literal and are saved by write_workbook into a TempDir. That directory has to stay alive until
 * the parsers have read the file.
 */
#include "change_rules/inputs.h"

#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "adapters/bom.h"
#include "adapters/fmea.h"
#include "support/temp_dir.h"

namespace tarven::change_rules {
namespace {

using testing::expect_error;
using testing::shared_fixtures;
using testing::TempDir;

// is_base_of is also true for a class and itself, so this rejects a mere alias as well as
// inheritance in either direction. The tests below need it: a handler for the adapter's error must
// not catch the change-rules one.
static_assert(!std::is_base_of_v<adapters::BomParseError, BomParseError> &&
              !std::is_base_of_v<BomParseError, adapters::BomParseError>);

// The adapter runs first and decides what each fixture should do: either its items must be
// matched, or its message must come back under the other error type.
TEST(ParseBomCsv, ReadsEveryFixtureLikeTheAdapter) {
  int compared = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(shared_fixtures() / "bom")) {
    SCOPED_TRACE(entry.path().filename().string());
    try {
      const auto expected = adapters::parse_bom(entry.path());
      // If only parse_bom_csv rejects the file, its exception does not match the handler below and
      // fails the test instead of passing as an expected error.
      EXPECT_EQ(expected, parse_bom_csv(entry.path()));
      ++compared;
    } catch (const adapters::BomParseError& e) {
      expect_error<BomParseError>([&] { parse_bom_csv(entry.path()); },
                                  e.what());
    }
  }
  // Guards against a hollow pass: with an empty folder, or an adapter that rejects each file, the
  // loop would compare no items at all. A lower bound lets fixtures be added freely.
  EXPECT_GE(compared, 4);
}

TEST(ParseBomCsvText, SameResultsAndMessagesUnderItsOwnErrorType) {
  // The headers are aliases such as Designator and Val, Note is a column without a field of its
  // own, and the text ends in a blank line. One item must come out, with "check" kept under
  // extra_fields.
  const std::string text =
      "Designator,Val,Package,MPN,Mfr,Comment,Qty,Type,Note\n"
      "R1,10k,0603,RC0603,Yageo,Pull-up,4,Resistor,check\n\n";
  EXPECT_EQ(adapters::parse_bom_text(text), parse_bom_csv_text(text));
  EXPECT_EQ("check", parse_bom_csv_text(text).at(0).extra_fields.at("Note"));

  expect_error<BomParseError>(
      [] { parse_bom_csv_text("Reference"); },
      "BOM CSV must have at least a header row and one data row");
  // "Ref No" is not an accepted alias, so no reference column is found. The message lists the
  // headers as they were written, and the searched range ends at row 2 because the text has just
  // two rows.
  expect_error<BomParseError>(
      [] { parse_bom_csv_text("Ref No,Value\nR1,10k\n"); },
      "Required column 'Reference' not found. Available columns: "
      "['Ref No', 'Value'] (row 1, separator comma; searched rows 1-2)");
}

TEST(ParseBomCsv, MissingFileIsNotFound) {
  const testing::TempDir dir;
  const auto path = dir.path() / "missing.csv";
  expect_error<FileNotFoundError>([&] { parse_bom_csv(path); },
                                  "File not found: " + path.string());
}
using Cell = std::variant<std::string, double>;
using Rows = std::vector<std::vector<Cell>>;

// The same separation as for the BOM errors, needed by the handlers for adapters::FmeaParseError
// further down.
static_assert(!std::is_base_of_v<adapters::FmeaParseError, FmeaParseError> &&
              !std::is_base_of_v<FmeaParseError, adapters::FmeaParseError>);

// A one-sheet workbook; empty texts are left out as empty cells.
std::filesystem::path write_workbook(const TempDir& dir, const Rows& rows) {
  // The name is fixed, so a second workbook in the same directory would replace the first.
  const auto path = dir.path() / "fmea.xlsx";
  lxw_workbook* workbook = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "DFMEA");
  // libxlsxwriter counts rows and columns from zero, so rows[0] becomes the sheet's first row, the
  // header.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const auto row = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      if (const auto* text = std::get_if<std::string>(&rows[r][c])) {
        if (!text->empty())
          worksheet_write_string(sheet, row, col, text->c_str(), nullptr);
      } else {
        worksheet_write_number(sheet, row, col, std::get<double>(rows[r][c]),
                               nullptr);
      }
    }
  }
  // Closing is what writes the file and frees the workbook, so the path is of no use to a parser
  // before this. EXPECT is used because ASSERT cannot return from a function that has a result.
  EXPECT_EQ(LXW_NO_ERROR, workbook_close(workbook));
  return path;
}

// Builds a header and one data row per requirement cell, with the header under test in the last
// column. Three cells give four rows, with the IDs F-1 to F-3; apart from ID and requirement the
// data rows are identical.
Rows sheet_with(const std::string& requirement_header,
                const std::vector<std::string>& requirement_cells) {
  Rows rows = {{std::string("ID"), std::string("Item"),
                std::string("Failure Mode"), std::string("S"), std::string("O"),
                std::string("D"), std::string("Linked Components"),
                requirement_header}};
  for (std::size_t i = 0; i < requirement_cells.size(); ++i) {
    rows.push_back({"F-" + std::to_string(i + 1), std::string("Fuse F1"),
                    std::string("Does not open"), 9.0, 2.0, 3.0,
                    std::string("F1"), requirement_cells[i]});
  }
  return rows;
}

// Semicolons, commas and tabs separate identifiers, blank pieces are dropped and duplicates stay.
// So " ,;REQ-9\tREQ-9 " gives REQ-9 twice, and an empty cell gives an empty list, not a list with
// one empty text.
TEST(ParseFmeaExcel, ReadsRequirementIdentifiers) {
  const TempDir dir;
  const auto path = write_workbook(
      dir, sheet_with("Req ID", {"REQ-1; REQ-2,REQ-3", "", " ,;REQ-9\tREQ-9 "}));
  const auto items = parse_fmea_excel(path);
  ASSERT_EQ(3u, items.size());
  EXPECT_EQ((std::vector<std::string>{"REQ-1", "REQ-2", "REQ-3"}),
            items[0].requirement_ids);
  EXPECT_TRUE(items[1].requirement_ids.empty());
  EXPECT_EQ((std::vector<std::string>{"REQ-9", "REQ-9"}),
            items[2].requirement_ids);

  // Everything else is what the FMEA adapter reads; it has no such column.
  auto adapter_items = adapters::parse_fmea(path);
  // Copying the identifiers over levels the one expected difference, so the comparison after the
  // loop covers the remaining fields and the number of items.
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_TRUE(adapter_items[i].requirement_ids.empty());
    adapter_items[i].requirement_ids = items[i].requirement_ids;
  }
  EXPECT_EQ(adapter_items, items);
}

TEST(ParseFmeaExcel, RequirementHeaderAliases) {
  struct Case {
    const char* header;
    bool maps;
  };
  // Case and outer blanks do not matter. "Requirements" maps because it contains "requirement",
  // while "Req" is shorter than the aliases and matches none.
  const Case cases[] = {{"Requirement", true},
                        {" REQUIREMENT ID ", true},
                        {"req id", true},
                        {"要求", true},
                        {"Linked requirement (SRS)", true},  // substring pass
                        {"要求仕様", false},  // two characters: exact only
                        {"Req", false},
                        {"Requirements", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // A new directory for each case, since write_workbook reuses its file name. It lives to the
    // end of the iteration, after the parse.
    const TempDir dir;
    const auto items =
        parse_fmea_excel(write_workbook(dir, sheet_with(c.header, {"REQ-7"})));
    ASSERT_EQ(1u, items.size());
    // An unrecognized header is not an error: the row is still read, just without identifiers.
    EXPECT_EQ(c.maps ? std::vector<std::string>{"REQ-7"}
                     : std::vector<std::string>{},
              items[0].requirement_ids);
  }
}

TEST(ParseFmeaExcel, ReadsEveryFixtureLikeTheAdapter) {
  int compared = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(shared_fixtures() / "xlsx")) {
    if (entry.path().extension() != ".xlsx") continue;
    SCOPED_TRACE(entry.path().filename().string());
    try {
      // Config hints are off for this reference read, and the message compared in the handler
      // comes from the same read.
      const auto expected =
          adapters::parse_fmea(entry.path(), {.config_hints = false});
      EXPECT_EQ(expected, parse_fmea_excel(entry.path()));
      ++compared;
    } catch (const adapters::FmeaParseError& e) {
      expect_error<FmeaParseError>([&] { parse_fmea_excel(entry.path()); },
                                   e.what());
    }
  }
  EXPECT_GE(compared, 6);
}

TEST(ParseFmeaExcel, ErrorsUnderItsOwnType) {
  const TempDir dir;
  const auto missing = dir.path() / "missing.xlsx";
  expect_error<FileNotFoundError>([&] { parse_fmea_excel(missing); },
                                  "File not found: " + missing.string());

  // The file exists and has the right extension, so the failure comes from opening its content,
  // not from the missing-file check above.
  const auto not_a_workbook = dir.write("notes.xlsx", "plain text");
  try {
    adapters::parse_fmea(not_a_workbook);
    // Without this, an adapter that accepted the file would skip the handler and both of its
    // checks, and the test would pass.
    ADD_FAILURE() << "a text file opened as a workbook";
  } catch (const adapters::FmeaParseError& e) {
    // rfind with position 0 is a starts-with test. Only the prefix is fixed here; the full text is
    // then compared between the two parsers.
    EXPECT_EQ(0u, std::string(e.what()).rfind("Failed to open FMEA Excel: ", 0));
    expect_error<FmeaParseError>([&] { parse_fmea_excel(not_a_workbook); },
                                 e.what());
  }

  // Failure Mode is the one column the error complains about. The available headers must be listed
  // in sheet order, including the requirement column.
  const auto no_mode = write_workbook(
      dir, {{std::string("ID"), std::string("S"), std::string("O"),
             std::string("D"), std::string("Req ID")},
            {std::string("F-1"), 1.0, 1.0, 1.0, std::string("REQ-1")}});
  expect_error<FmeaParseError>(
      [&] { parse_fmea_excel(no_mode); },
      "Error parsing worksheet: Required column 'Failure Mode' not found. "
      "Available headers: ['ID', 'S', 'O', 'D', 'Req ID']");
}

}  // namespace
}  // namespace tarven::change_rules
