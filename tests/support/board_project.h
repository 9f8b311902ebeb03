#pragma once

// Test helpers: a small board project in a temporary folder, read by the
// real gate check. Its BOM lists every component of the shared FMEA
// workbook's rows plus R9, which no row covers; without values nothing can
// mismatch the rows' item texts.

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/time.h"

namespace tarven::testing {

inline const std::string BOARD_BOM =
    "Reference,Value\nJ1,\nF1,\nD2,\nU1,\nC1,\nC2,\nC3,\nD1,\nR1,\nR2,\nR9,"
    "0R\n";

// A fixed clock at 2026-05-04 10:00 and that many seconds.
inline util::Clock board_clock(int second) {
  return util::fixed_clock(util::from_utc_parts({2026, 5, 4, 10, 0, second, 0}));
}

// .tarven.yml (with these lines after its inputs), the BOM and the workbook.
inline void write_board_project(const TempDir& dir,
                                const std::string& more_config = "") {
  dir.write(".tarven.yml",
            "project:\n  name: regulator-board\n  baseline_id: REL-1\n"
            "inputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n" +
                more_config);
  dir.write("bom.csv", BOARD_BOM);
  std::filesystem::copy_file(shared_fixtures() / "xlsx" / "fmea_basic_en.xlsx",
                             dir.path() / "dfmea.xlsx");
}

}  // namespace tarven::testing
