/*
 * Compares the BOM reader of the parsers namespace with the one in adapters: both must give the
 * same rows and the same messages, but each under its own error type. The adapter's answer serves
 * as the expected value, for files and for text in memory.
 */
#include "parsers/bom_csv.h"

#include <filesystem>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "adapters/bom.h"
#include "support/temp_dir.h"

namespace tarven::parsers {
namespace {

using testing::expect_error;
using testing::shared_fixtures;

// Neither error may derive from the other, or a handler for one would also catch the other and the
// tests below could not tell them apart.
static_assert(!std::is_base_of_v<adapters::BomParseError, BomParseError> &&
              !std::is_base_of_v<BomParseError, adapters::BomParseError>);

TEST(ParseBomCsv, ReadsEveryFixtureLikeTheAdapter) {
  int compared = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(shared_fixtures() / "bom")) {
    SCOPED_TRACE(entry.path().filename().string());
    try {
      const auto expected = adapters::parse_bom(entry.path());
      EXPECT_EQ(expected, parse_bom_csv(entry.path()));
      ++compared;
    } catch (const adapters::BomParseError& e) {
      // A file the adapter refuses must be refused here too, with the same message.
      expect_error<BomParseError>([&] { parse_bom_csv(entry.path()); },
                                  e.what());
    }
  }
  // Guards against a pass in which nearly every fixture was refused and hardly any rows were
  // compared.
  EXPECT_GE(compared, 4);
}

TEST(ParseBomCsvText, SameResultsAndMessagesUnderItsOwnErrorType) {
  const std::string text =
      "Designator,Val,Package,MPN,Mfr,Comment,Qty,Type,Note\n"
      "R1,10k,0603,RC0603,Yageo,Pull-up,4,Resistor,check\n\n";
  EXPECT_EQ(adapters::parse_bom_text(text), parse_bom_csv_text(text));
  // Note matches no known column, so its value is kept under its header in the extra fields.
  EXPECT_EQ("check", parse_bom_csv_text(text).at(0).extra_fields.at("Note"));

  expect_error<BomParseError>(
      [] { parse_bom_csv_text("Reference"); },
      "BOM CSV must have at least a header row and one data row");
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

}  // namespace
}  // namespace tarven::parsers
