/*
 * Checks the terminal report of format_cli and its helpers _score_bar and _get_deduction.
 * Whole-text comparisons fix the layout for a mixed and a clean result; other report tests vary
 * the verdict, the data present or the input text and search for the affected lines. Tests that
 * alter the mixed result work on their own copy, so the 71-point report stays the common starting
 * point.
 */
#include "reporters/cli.h"

#include <gtest/gtest.h>

#include "reporters/report_fixtures.h"

namespace tarven::reporters {
namespace {
using testing::board_config;
using testing::mixed_result;

TEST(FormatCli, PlainReportOfAResultWithFindings) {
  // The figures agree with each other: 100 - 15 - 10 - 4 = 71. A finding's bracket shows the
  // weight of its check, not the check's total, so FM-7 reads [-5] although ORPHAN_FMEA took off
  // 10 for two issues. Bars round halves to even: 85 is 8.5 blocks and draws 8, 55 is 5.5 and
  // draws 6.
  const std::string expected =
      "TARVEN Gate v0.4\n"
      "\n"
      "Project: Motor Driver Rev B\n"
      "Files:   board.kicad_sch | bom.csv | dfmea.xlsx\n"
      "\n"
      "Quality Score: 71 / 100  [score_model v1.0]\n"
      "Gate Result:   WARN\n"
      "\n"
      "Sub-Scores:\n"
      "  completeness     85/100  ████████░░  (1 issues)\n"
      "  consistency      55/100  ██████░░░░  (2 issues)\n"
      "  safety          100/100  ██████████  (0 issues)\n"
      "\n"
      "Errors (2):\n"
      "  1. [COVERAGE_GAP] U1 — Component U1 has no FMEA row  [-15]\n"
      "  2. [ORPHAN_FMEA] FM-7 — FMEA row links R99  [-5]\n"
      "\n"
      "Warnings (1):\n"
      "  1. [SOD_INCONSISTENCY] FM-3 — AP reads L, expected H  [-4]\n"
      "\n"
      "Score Breakdown:\n"
      "  Base:          100\n"
      "  COVERAGE_GAP:  -15  (1 issue × 15pts)\n"
      "  ORPHAN_FMEA:  -10  (2 issues × 5pts)\n"
      "  SOD_INCONSISTENCY:  -4  (1 issue × 4pts)\n"
      "  Total:          71\n"
      "\n"
      "Recommended Actions:\n"
      "  → Add an FMEA row for U1\n"
      "  → Recompute the action priority\n"
      "\n"
      "This score covers rule-based checks only.\n"
      "It does not measure test results, field reliability, or regulatory "
      "compliance.";
  EXPECT_EQ(expected, format_cli(mixed_result(), board_config(), false));
  EXPECT_EQ(std::string::npos,
            format_cli(mixed_result(), board_config(), false).find('\x1b'));
}

// Without findings the sub-scores, breakdown and actions sections vanish, and one green line takes
// their place. The default summary leaves the score without a model tag, and the config without a
// project name reads unnamed_project.
TEST(FormatCli, ColouredCleanPass) {
  models::GateResult clean;
  clean.score = 100;
  config::Config config;
  config.inputs.bom = "bom.csv";
  const std::string expected =
      "\x1b[1mTARVEN Gate v0.4\x1b[0m\n"
      "\n"
      "Project: unnamed_project\n"
      "Files:   bom.csv\n"
      "\n"
      "Quality Score: \x1b[1m100\x1b[0m / 100\n"
      "Gate Result:   \x1b[92m\x1b[1mPASS\x1b[0m\n"
      "\n"
      "\x1b[92mNo issues found. Quality gate passed.\x1b[0m\n"
      "\n"
      "\x1b[2mThis score covers rule-based checks only.\x1b[0m\n"
      "\x1b[2mIt does not measure test results, field reliability, or "
      "regulatory compliance.\x1b[0m";
  // Neither call sets a colour choice, so both fix that colour is on by default.
  EXPECT_EQ(expected, format_cli(clean, config));
  EXPECT_EQ(expected, format_cli(clean, config, CliReportOptions{}));
}

TEST(FormatCli, VerdictAndSectionColours) {
  struct Case {
    models::GateVerdict verdict;
    std::string line;
  };
  // WARN and FAIL have a colour of their own, but CONDITIONAL is only bold. The section headings
  // keep their colours whichever verdict is set.
  const Case cases[] = {
      {models::GateVerdict::WARN, "Gate Result:   \x1b[93m\x1b[1mWARN\x1b[0m"},
      {models::GateVerdict::FAIL, "Gate Result:   \x1b[91m\x1b[1mFAIL\x1b[0m"},
      {models::GateVerdict::CONDITIONAL,
       "Gate Result:   \x1b[1mCONDITIONAL\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    models::GateResult result = mixed_result();
    result.verdict = c.verdict;
    const std::string report = format_cli(result, board_config(), true);
    EXPECT_NE(std::string::npos, report.find("\n" + c.line + "\n"));
    EXPECT_NE(std::string::npos, report.find("\n\x1b[91mErrors (2):\x1b[0m\n"));
    EXPECT_NE(std::string::npos,
              report.find("\n\x1b[93mWarnings (1):\x1b[0m\n"));
    EXPECT_NE(std::string::npos, report.find("\n\x1b[1mSub-Scores:\x1b[0m\n"));
  }
}

TEST(FormatCli, MissingPiecesLeaveTheirLinesOut) {
  models::GateResult result = mixed_result();
  // An emptied summary drops the score model tag, and the default Config, having no inputs, drops
  // the Files line. The first search string spans both gaps, so a leftover line would break the
  // match.
  result.summary = {};
  result.violations[0].check_id = "SAFETY_NO_TEST";  // no breakdown entry
  const std::string report = format_cli(result, config::Config{}, false);
  EXPECT_NE(
      std::string::npos,
      report.find("Project: unnamed_project\n\nQuality Score: 71 / 100\n"));
  EXPECT_NE(std::string::npos, report.find("  1. [SAFETY_NO_TEST] U1 — "
                                           "Component U1 has no FMEA row\n"));
}

TEST(FormatCli, NotCheckedListOnlyWhenAsked) {
  const std::string plain = format_cli(mixed_result(), board_config(), false);
  const std::string extended = format_cli(
      mixed_result(), board_config(),
      {.use_color = false, .not_checked = {"CONNECTIVITY_GAP (no schematic)"}});
  // The disclaimer must stay last, so the expected text cuts it off the plain report, inserts the
  // Not checked block and puts it back. Comparing whole strings also shows that nothing else
  // changed.
  const std::string tail =
      "This score covers rule-based checks only.\n"
      "It does not measure test results, field reliability, or regulatory "
      "compliance.";
  EXPECT_EQ(plain.substr(0, plain.size() - tail.size()) +
                "Not checked:\n  - CONNECTIVITY_GAP (no schematic)\n\n" + tail,
            extended);
}

// A BOM cell or net name with an escape sequence could erase report lines
// or recolour them; with colour off the report holds no escape byte at all.
TEST(FormatCli, InputControlCharactersAreShownEscaped) {
  models::GateResult result = mixed_result();
  result.violations[0].entity_id = "U1\x1b[2K";
  result.violations[0].message = "cell\r\x1b[1Afake line";
  result.violations[0].recommended_action = "act\x07";
  config::Config config = board_config();
  config.project.name = "Board\x1b]0;title\x07";
  // A raw line break in a file name would start a new report line; escaped as \x0a it stays inside
  // the Files line.
  config.inputs.bom = "bom\n.csv";
  const std::string report = format_cli(
      result, config, {.use_color = false, .not_checked = {"net \x1b[31mGND"}});
  EXPECT_EQ(std::string::npos, report.find('\x1b'));
  EXPECT_EQ(std::string::npos, report.find('\r'));
  EXPECT_EQ(std::string::npos, report.find('\x07'));
  for (const char* shown :
       {"Project: Board\\x1b]0;title\\x07\n", "bom\\x0a.csv | dfmea.xlsx\n",
        "] U1\\x1b[2K \u2014 cell\\x0d\\x1b[1Afake line", "  \u2192 act\\x07\n",
        "  - net \\x1b[31mGND\n"}) {
    SCOPED_TRACE(shown);
    EXPECT_NE(std::string::npos, report.find(shown)) << report;
  }
  // With colour on, the only escape sequences are the report's own.
  const std::string coloured = format_cli(result, config, true);
  EXPECT_NE(std::string::npos, coloured.find("U1\\x1b[2K"));
}

TEST(ScoreBar, RoundsHalvesToEven) {
  struct Case {
    long long score;
    int filled;
  };
  // Ten blocks stand for 100, so a score ending in 5 is a tie and goes to the even count: 5 is 0.5
  // and gives 0, 15 is 1.5 and gives 2, 25 is 2.5 and gives 2. Neighbours such as 6 and 14 check
  // that other scores round to the nearest block.
  const Case cases[] = {{0, 0},  {5, 0},  {6, 1},   {14, 1},  {15, 2}, {25, 2},
                        {26, 3}, {34, 3}, {35, 4},  {45, 4},  {46, 5}, {54, 5},
                        {55, 6}, {65, 6}, {66, 7},  {74, 7},  {75, 8}, {85, 8},
                        {86, 9}, {94, 9}, {95, 10}, {100, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += i < c.filled ? "█" : "░";
    EXPECT_EQ(expected, _score_bar(c.score));
  }
  EXPECT_EQ("██░░", _score_bar(50, 4));
  EXPECT_EQ("", _score_bar(70, 0));
}

TEST(GetDeduction, WeightOfTheFirstMatchingEntry) {
  models::GateResult result = mixed_result();
  // This second ORPHAN_FMEA entry goes behind the fixture's own, so the lookup must stop at the
  // first and still give -5, not -99.
  result.score_breakdown.push_back(
      {.check_id = "ORPHAN_FMEA", .count = 1, .weight = 99, .deducted = 99});
  EXPECT_EQ("-15", _get_deduction(result, "COVERAGE_GAP"));
  EXPECT_EQ("-5", _get_deduction(result, "ORPHAN_FMEA"));
  EXPECT_EQ("", _get_deduction(result, "MISSING_CAUSE"));
}

}  // namespace
}  // namespace tarven::reporters
