/*
 * Hands find_fmea_layout tables of cell text and checks which row it takes for the header and what
 * it reports about the columns. A reported column is one the aliases would not find; fields
 * without a column go to missing, and alias columns that hold text go to unrated. The tables are
 * built in memory, so no workbook or project is involved.
 */
#include "app/fmea_layout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarven::app {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Drops each column's reason, which the next test checks separately.
std::vector<std::string> mapped(const FmeaLayout& layout) {
  std::vector<std::string> out;
  for (const auto& c : layout.columns) out.push_back(c.field + "=" + c.header);
  return out;
}

TEST(FindFmeaLayout, MapsTheRatingAndFailureModeColumnsAliasesMiss) {
  struct Case {
    const char* name;
    Rows rows;
    // Zero-based index into rows, counting empty rows and legends above the header.
    std::size_t header;
    std::vector<std::string> columns;
    std::vector<std::string> missing;
  };
  // Fields that the aliases find are left out of the expected columns, so the second case lists
  // just the misspelt header. In the first, an empty row moves the header to index 1, and the
  // repeated severity column is reported once. In the third, the legend names severity and
  // probability too, yet row 2 is the header. The last shows that a failure mode header is enough
  // for a layout, with all three ratings missing.
  const Case cases[] = {
      {"bilingual letters",
       {{},
        {"潛在失效模式\n(Potential  Failure Mode)", "嚴重度(S)", "原因",
         "發生度(O)", "偵測度(D)", "嚴重度(S)"},
        {"crack", "8", "x", "4", "1", "8"},
        {"open", "10", "y", "2", "6", "10"}},
       1,
       {"severity=嚴重度(S)", "occurrence=發生度(O)", "detection=偵測度(D)"},
       {}},
      {"misspelt occurrence",
       {{"Item", "Failure Mode", "Severity", "Cause", "Ocuurance", "Detection"},
        {"Bracket", "Crack", "8.0", "Load", "4.0", "3.0"}},
       0,
       {"occurrence=Ocuurance"},
       {}},
      {"legend above, failure named otherwise",
       {{"Severity Table", "Explanation", "Probability table"},
        {"1", "No implication", "Unlikely"},
        {"Device", "Type of Failiure", "Possible cause", "Local effect",
         "Probability", "Severity"},
        {"Motor", "Hardware failure", "Fuse", "No drive", "2", "3"},
        {"Encoder", "No count", "Chip", "No feedback", "1", "4"}},
       2,
       {"failure_mode=Type of Failiure", "occurrence=Probability"},
       {"detection"}},
      {"ratings missing altogether",
       {{"Component", "Function", "Failure mode", "Local effect"},
        {"Fan", "Airflow", "Fails to start", "Overheating"}},
       0,
       {},
       {"severity", "occurrence", "detection"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = find_fmea_layout(c.rows);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(c.header, layout->header_index);
    EXPECT_EQ(c.columns, mapped(*layout));
    EXPECT_EQ(c.missing, layout->missing);
  }
}

TEST(FindFmeaLayout, SaysWhyAndNeverTakesATextColumnForARating) {
  const Rows rows = {
      {"Failure Mode", "Sev (S)", "Failure detection", "Occurrence"},
      {"Open", "9", "Visual check", "3"},
      {"Short", "n/a", "Test", "2"},
      {"Drift", "7", "", "2"},
      {"Noise", "8", "Scope", "2"},
      {"Crack", "6", "X-ray", "2"}};
  const auto layout = find_fmea_layout(rows);
  ASSERT_TRUE(layout.has_value());
  // The aliases find "Sev (S)" themselves; the text column stays the
  // detection column they find, named as holding no ratings.
  EXPECT_TRUE(layout->columns.empty());
  // Each pair holds the field and then the header text.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"detection", "Failure detection"}}),
            layout->unrated);

  // One data row is enough when the header carries the letter: the single cell "9" gives the "1 of
  // 1" in the reason.
  const auto lettered = find_fmea_layout(
      {{"Failure Mode", "重要度 (S)", "Cause"}, {"Open", "9", "Heat"}});
  ASSERT_TRUE(lettered.has_value());
  ASSERT_EQ(1u, lettered->columns.size());
  EXPECT_EQ(
      "no alias finds a column for severity; the header carries the rating "
      "letter (S) and 1 of 1 cells below are ratings from 1 to 10",
      lettered->columns[0].reason);
}

// A parts list has rows and headers but no failure mode, so there is no layout. An empty table
// gives the same answer and no error.
TEST(FindFmeaLayout, NothingWithoutAFailureModeHeader) {
  EXPECT_FALSE(
      find_fmea_layout({{"Reference", "Value", "Qty"}, {"R1", "1k", "1"}}));
  EXPECT_FALSE(find_fmea_layout({}));
}

}  // namespace
}  // namespace tarven::app
