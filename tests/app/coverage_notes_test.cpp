/*
 * Runs whole gate checks on small projects and compares the outcome with the sentences
 * not_checked_items derives from it, one for each part of the check that could not be done. Each
 * test writes its inputs and a .tarven.yml, calls run_gate_check_full, and then looks at the
 * flags, violations and unpaired nets in the returned GateCheckOutcome. Expected sentences are
 * matched whole, so a change of wording in the notes has to be made here too. Several tests also
 * assert that a sentence is absent, so that a gap is reported under its real cause only.
 */
#include "app/coverage_notes.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "support/temp_dir.h"
#include "util/log.h"

namespace tarven::app {
namespace {
namespace fs = std::filesystem;

// A gate check on the shared KiCad 6 root: its placed pins carry no
// positions, yet KiCad's own connectivity gives connections; a schematic no
// reader can see into is listed as not checked instead of passing silently.
class ConnectivityCoverage : public ::testing::Test {
 protected:
  // Silences the log for the length of the test; the destructor has to lift that again, because
  // the switch is not tied to this object. The workbook is copied in because a gate check needs an
  // FMEA input as well as a BOM.
  ConnectivityCoverage() {
    util::log_silence(true);
    dir_.write("bom.csv", "Reference,Value\nC10,10uF\nU10,AP2112K\nR10,10k\n");
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  dir_.path() / "dfmea.xlsx");
    for (const char* name :
         {"kicad6_native_root.kicad_sch", "power_regulator.kicad_sch"})
      fs::copy_file(testing::shared_fixtures() / "kicad" / name,
                    dir_.path() / name);
  }
  ~ConnectivityCoverage() override { util::log_silence(false); }

  // Rewrites the configuration on each call, so one test can check several netlists in turn. The
  // netlist is named relative to the project folder. Text in more_config follows the finished
  // inputs block and must therefore start with a top-level key, as the "checks:" block in
  // LimitZeroPairsEveryNet does.
  GateCheckOutcome check(const std::string& netlist,
                         const std::string& more_config = "") {
    dir_.write(
        ".tarven.yml",
        "project:\n  name: kicad\ninputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n"
        "  netlist: " +
            netlist + "\n" + more_config);
    GateCheckOptions options;
    options.clock =
        util::fixed_clock(util::from_utc_parts({2026, 5, 4, 10, 0, 0, 0}));
    return run_gate_check_full(dir_.path(), options);
  }

  testing::TempDir dir_;
};

TEST_F(ConnectivityCoverage, KicadOwnFormIsChecked) {
  const GateCheckOutcome outcome = check("kicad6_native_root.kicad_sch");
  EXPECT_TRUE(outcome.netlist_read);
  EXPECT_TRUE(outcome.netlist_pins_found);
  const auto items = not_checked_items(outcome);
  // Searches for the check's id instead of one sentence, so any kind of connectivity note fails
  // the test.
  EXPECT_TRUE(
      std::none_of(items.begin(), items.end(), [](const std::string& item) {
        return item.find("CONNECTIVITY_GAP") != std::string::npos;
      }));
}

TEST_F(ConnectivityCoverage, SchematicWithoutPinsIsNotChecked) {
  // Valid schematic syntax with a label but no symbol, so there is nothing that could have a pin.
  // The two flags tell this apart from a file that was not read: netlist_read is true while
  // netlist_pins_found is false.
  dir_.write("bare.kicad_sch", "(kicad_sch (label \"VCC\" (at 1 2)))");
  const GateCheckOutcome outcome = check("bare.kicad_sch");
  EXPECT_TRUE(outcome.netlist_read);
  EXPECT_FALSE(outcome.netlist_pins_found);
  const auto items = not_checked_items(outcome);
  EXPECT_NE(items.end(), std::find(items.begin(), items.end(),
                                   "CONNECTIVITY_GAP: connectivity not "
                                   "checked: no pin positions in "
                                   "bare.kicad_sch"));
}

// A workbook whose occurrence header no alias knows and whose controls
// column is headed "Controls": the gaps are listed, and mapping the columns
// in .tarven.yml puts the ratings and controls where the checks see them.
TEST(FmeaCoverage, RatingsNoAliasFindsAreListedUntilMapped) {
  util::log_silence(true);
  testing::TempDir dir;
  dir.write("bom.csv", "Reference,Value\nU1,LDO\n");
  const fs::path workbook = dir.path() / "dfmea.xlsx";
  lxw_workbook* book = workbook_new(workbook.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "DFMEA");
  // The "tbd" under the misspelt header matters only once the column is mapped: it then turns the
  // note about a column not found into one about a cell that is not a number.
  const char* rows[2][6] = {{"Item", "Failure Mode", "Severity", "Ocuurance",
                             "Detection", "Controls"},
                            {"U1", "No output", "9", "tbd", "3", "Bench test"}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; ++c)
      worksheet_write_string(sheet, r, c, rows[r][c], nullptr);
  // Closing is what writes the workbook to disk and frees it, so it has to come before the first
  // check, and book and sheet must not be used afterwards.
  ASSERT_EQ(LXW_NO_ERROR, workbook_close(book));
  // The columns text continues the inputs block, so its lines need an indent of at least two
  // spaces. An empty string leaves the columns to the aliases.
  const auto check = [&](const std::string& columns) {
    dir.write(".tarven.yml",
              "inputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n" + columns);
    return run_gate_check_full(dir.path());
  };
  const auto has = [](const std::vector<std::string>& items,
                      const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
  };
  const auto count = [](const GateCheckOutcome& outcome,
                        const std::string& check_id) {
    const auto& found = outcome.gate_result.violations;
    return std::count_if(found.begin(), found.end(),
                         [&](const auto& v) { return v.check_id == check_id; });
  };

  const GateCheckOutcome plain = check("");
  EXPECT_TRUE(has(not_checked_items(plain),
                  "SOD_INCONSISTENCY: no occurrence column in the FMEA "
                  "workbook, occurrence "
                  "read as 1 (map it with inputs.fmea_columns.occurrence)"));
  // The "Bench test" entry sits under a header that is not taken as a control until it is mapped,
  // so the row counts as having no test. The same count is 0 in the mapped run below.
  EXPECT_EQ(1, count(plain, "SAFETY_NO_TEST"));

  const GateCheckOutcome mapped = check(
      "  fmea_columns:\n    occurrence: Ocuurance\n    detection_control: "
      "Controls\n");
  const auto items = not_checked_items(mapped);
  // Row 2 is the row number in the sheet, with the header as row 1. The value is still read as 1,
  // but the reason given is now the cell and not the column, so the earlier sentence has to be
  // gone.
  EXPECT_TRUE(has(items,
                  "SOD_INCONSISTENCY: occurrence empty or not a number in 1 "
                  "FMEA row (row 2), "
                  "read as 1"));
  EXPECT_FALSE(has(items,
                   "SOD_INCONSISTENCY: no occurrence column in the FMEA "
                   "workbook, occurrence "
                   "read as 1 (map it with inputs.fmea_columns.occurrence)"));
  EXPECT_EQ(0, count(mapped, "SAFETY_NO_TEST"));
  util::log_silence(false);
}

// A file in a form no reader takes, and a schematic with a construct the
// reader cannot follow, are each named instead of passing as checked.
TEST_F(ConnectivityCoverage, NamesWhatWasNotRead) {
  struct Case {
    const char* file;
    const char* text;
    const char* item;
  };
  // The first two files are in forms that are not read at all, so the note names the format. The
  // third has a placed symbol R1 whose pin has a position, which leaves the global bus label as
  // the one thing to report.
  const Case cases[] = {
      {"legacy.sch",
       "EESchema Schematic File Version 4\n$Comp\nL Device:R R1\n$EndComp\n",
       "CONNECTIVITY_GAP: netlist format not read: legacy.sch"},
      {"old.net",
       "( { EESchema Netlist Version 1.1 }\n ( /5C2 $noname R1 10k\n  ( 1 N-1 "
       ") )\n)\n",
       "CONNECTIVITY_GAP: netlist format not read: old.net"},
      {"bus.kicad_sch",
       "(kicad_sch (version 20231120) (lib_symbols (symbol \"R\" (symbol "
       "\"R_1_1\""
       " (pin passive line (at 0 1 270) (name \"~\") (number \"1\")))))"
       " (global_label \"{SPI}\" (at 5 5 0))"
       " (symbol (lib_id \"R\") (at 0 0 0) (unit 1) (property \"Reference\" "
       "\"R1\")))",
       "CONNECTIVITY_GAP: not read in bus.kicad_sch: global bus label {SPI} in "
       "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir_.write(c.file, c.text);
    const auto items = not_checked_items(check(c.file));
    EXPECT_NE(items.end(), std::find(items.begin(), items.end(), c.item));
    // A file listed for its format or its bus label must not also be listed as lacking pin
    // positions, which would give a second and misleading cause.
    EXPECT_TRUE(
        std::none_of(items.begin(), items.end(), [](const std::string& item) {
          return item.find("no pin positions") != std::string::npos;
        }));
  }
}

// A netlist export with GND joining R10, U10 and parts P1 to P49 (51 parts),
// and EN joining R10 and U10 only.
std::string ground_net_export() {
  // Each net uses its own pins: R10 joins GND with pin 1 and EN with pin 2, U10 joins them with
  // pins 2 and 3. No pin is thus on two nets. The loop adds 49 parts to these two, which makes 51,
  // one more than the default limit of 50.
  std::string nodes =
      "(node (ref \"R10\") (pin \"1\")) (node (ref \"U10\") (pin \"2\"))";
  for (int i = 1; i <= 49; ++i)
    nodes += " (node (ref \"P" + std::to_string(i) + "\") (pin \"1\"))";
  return "(export (version \"E\") (nets (net (code \"1\") (name \"GND\") " +
         nodes +
         ") (net (code \"2\") (name \"EN\") (node (ref \"R10\") (pin \"2\"))"
         " (node (ref \"U10\") (pin \"3\")))))";
}

// Counts only connectivity findings whose evidence names this net. Evidence without a net_name
// reads as an empty string and so does not count towards a named net.
long long findings_on_net(const GateCheckOutcome& outcome,
                          const std::string& net) {
  return std::count_if(outcome.gate_result.violations.begin(),
                       outcome.gate_result.violations.end(),
                       [&](const models::Violation& v) {
                         return v.check_id == "CONNECTIVITY_GAP" &&
                                v.evidence.value("net_name", "") == net;
                       });
}

TEST_F(ConnectivityCoverage, NetOverTheLimitIsNamedInsteadOfPaired) {
  dir_.write("board.net", ground_net_export());
  const GateCheckOutcome outcome = check("board.net");
  // Only the net over the limit is skipped. EN joins two parts, which gives 2 * 1 / 2 = 1 pair,
  // and that pair is still reported.
  EXPECT_EQ(0, findings_on_net(outcome, "GND"));
  EXPECT_EQ(1, findings_on_net(outcome, "EN"));
  EXPECT_EQ((std::vector<models::UnpairedNet>{{"GND", 51}}),
            outcome.unpaired_nets);
  const auto items = not_checked_items(outcome);
  EXPECT_NE(items.end(),
            std::find(items.begin(), items.end(),
                      "CONNECTIVITY_GAP: net GND joins 51 parts, more than "
                      "checks.connectivity.max_net_components (50): its "
                      "connections not "
                      "checked"));
  // Filed after the fixed keys, so readers of those see nothing new.
  const Json artifact = to_json(outcome).at("artifact");
  auto meta = artifact.find("meta");
  // Has to stop the test here, because std::next on the end iterator below would be undefined.
  ASSERT_NE(artifact.end(), meta);
  EXPECT_EQ("unpaired_nets", std::next(meta).key());
  EXPECT_EQ(Json::parse(R"({"max_net_components": 50,
                            "nets": [{"net_name": "GND", "part_count": 51}]})"),
            artifact.at("unpaired_nets"));
}

// Zero switches the limit off; it does not mean that no net may be paired. With no net left out,
// the artifact lacks the unpaired_nets key altogether instead of carrying an empty list.
TEST_F(ConnectivityCoverage, LimitZeroPairsEveryNet) {
  dir_.write("board.net", ground_net_export());
  const GateCheckOutcome outcome = check(
      "board.net", "checks:\n  connectivity:\n    max_net_components: 0\n");
  EXPECT_TRUE(outcome.unpaired_nets.empty());
  EXPECT_FALSE(to_json(outcome).at("artifact").contains("unpaired_nets"));
  // 51 parts give 1,275 pairs; the workbook's rows cover none of them.
  EXPECT_EQ(51 * 50 / 2, findings_on_net(outcome, "GND"));
}

}  // namespace
}  // namespace tarven::app
