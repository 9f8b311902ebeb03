#pragma once

// What the generators of synthetic projects write alike: a BOM of N 10k
// resistors R1..RN and the DFMEA sheet's header row.

#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>

namespace tarven::bench {

inline void write_resistor_bom(const std::filesystem::path& dir, int n) {
  std::ofstream out(dir / "bom.csv");
  out << "Reference,Value,Footprint,Manufacturer,Part "
         "Number,Description,Category,Qty\n";
  for (int i = 1; i <= n; ++i)
    out << "R" << i << ",10k,Resistor_SMD:R_0603_1608Metric,Yageo,RC0603-" << i
        << ",\"Resistor, 10k, 1%\",Passive,1\n";
}

inline constexpr const char* DFMEA_HEADER[] = {"ID",
                                               "Focus Element",
                                               "Function",
                                               "Failure Effect",
                                               "Severity",
                                               "Failure Mode",
                                               "Failure Cause",
                                               "Prevention Control",
                                               "Occurrence",
                                               "Detection Control",
                                               "Detection",
                                               "AP",
                                               "Linked Components"};
inline constexpr int DFMEA_COLUMNS =
    sizeof(DFMEA_HEADER) / sizeof(DFMEA_HEADER[0]);

// The workbook's DFMEA sheet with its header row written; rows follow from 1.
inline lxw_worksheet* add_dfmea_sheet(lxw_workbook* book) {
  lxw_worksheet* sheet = workbook_add_worksheet(book, "DFMEA");
  for (int c = 0; c < DFMEA_COLUMNS; ++c)
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), DFMEA_HEADER[c],
                           nullptr);
  return sheet;
}

}  // namespace tarven::bench
