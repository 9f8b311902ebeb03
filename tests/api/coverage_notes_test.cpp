/*
 * Runs whole gate checks on a temporary project and asks whether connectivity is reported as
 * checked or as not checked. The fixture lays out the parts list, the FMEA sheet and the
 * schematics; check() names one schematic as the netlist and runs the gate, and the tests read the
 * outcome's flags together with not_checked_items.
 */
#include "api/coverage_notes.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"

namespace tarven::api {
namespace {
namespace fs = std::filesystem;

// A gate check on the shared KiCad 6 root: its placed pins carry no
// positions, yet KiCad's own connectivity gives connections; a schematic no
// reader can see into is listed as not checked instead of passing silently.
class ConnectivityCoverage : public ::testing::Test {
 protected:
  ConnectivityCoverage() {
    util::log_silence(true);
    dir_.write("bom.csv", "Reference,Value\nC10,10uF\nU10,AP2112K\nR10,10k\n");
    fs::copy_file(testing::shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                  dir_.path() / "dfmea.xlsx");
    for (const char* name : {"kicad6_native_root.kicad_sch", "power_regulator.kicad_sch"})
      fs::copy_file(testing::shared_fixtures() / "kicad" / name, dir_.path() / name);
  }
  ~ConnectivityCoverage() override { util::log_silence(false); }

  // Rewrites the configuration on each call. The netlist is named relative to the project folder,
  // so the schematic has to be in dir_ beforehand.
  GateCheckOutcome check(const std::string& netlist) {
    dir_.write(".tarven.yml",
               "project:\n  name: kicad\ninputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n"
               "  netlist: " + netlist + "\n");
    GateCheckOptions options;
    // A fixed time keeps the run independent of the day the test is executed.
    options.clock = util::fixed_clock(util::from_utc_parts({2026, 5, 4, 10, 0, 0, 0}));
    return run_gate_check_full(dir_.path(), options);
  }

  testing::TempDir dir_;
};

TEST_F(ConnectivityCoverage, KicadOwnFormIsChecked) {
  const GateCheckOutcome outcome = check("kicad6_native_root.kicad_sch");
  EXPECT_TRUE(outcome.netlist_read);
  EXPECT_TRUE(outcome.netlist_pins_found);
  const auto items = not_checked_items(outcome);
  EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const std::string& item) {
    return item.find("CONNECTIVITY_GAP") != std::string::npos;
  }));
}

TEST_F(ConnectivityCoverage, SchematicWithoutPinsIsNotChecked) {
  // A label but no symbol: the file can be read as a schematic, yet offers no pins, so the first
  // flag is true and the second false.
  dir_.write("bare.kicad_sch", "(kicad_sch (label \"VCC\" (at 1 2)))");
  const GateCheckOutcome outcome = check("bare.kicad_sch");
  EXPECT_TRUE(outcome.netlist_read);
  EXPECT_FALSE(outcome.netlist_pins_found);
  const auto items = not_checked_items(outcome);
  EXPECT_NE(items.end(),
            std::find(items.begin(), items.end(),
                      "CONNECTIVITY_GAP: connectivity not checked: no pin positions in "
                      "bare.kicad_sch"));
}

}  // namespace
}  // namespace tarven::api
