// Writes a synthetic project of N components for the whole-check benchmark:
// a BOM, a DFMEA workbook with one row per component, and a schematic whose
// labels chain each component to the next, so every stage has real work.
// With K, the first K components also share one net, GND, through a third
// pin each: the shape of a real board's ground or supply net.
//
//   bench_check_gen DIR N [K]

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "generated_inputs.h"

namespace {

// The input names are relative to the project folder and must match the files that the other
// writers create there.
void write_config(const std::filesystem::path& dir) {
  std::ofstream(dir / ".tarven.yml")
      << "project:\n  name: generated board\ninputs:\n  bom: bom.csv\n"
         "  fmea: dfmea.xlsx\n  netlist: board.kicad_sch\n";
}

void write_fmea(const std::filesystem::path& dir, int n) {
  const std::string path = (dir / "dfmea.xlsx").string();
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = tarven::bench::add_dfmea_sheet(book);
  // Row 0 holds the header, so the component number serves directly as the sheet row.
  for (int i = 1; i <= n; ++i) {
    const lxw_row_t r = static_cast<lxw_row_t>(i);
    const std::string ref = "R" + std::to_string(i);
    // The last row wraps round to R1: with n = 3 the effects name R2, R3 and R1.
    const std::string next = "R" + std::to_string(i < n ? i + 1 : 1);
    worksheet_write_string(sheet, r, 0, ("DF-" + std::to_string(i)).c_str(),
                           nullptr);
    // Repeats the reference and part number that the BOM gives the same component, so the two
    // files agree.
    worksheet_write_string(
        sheet, r, 1,
        ("Resistor " + ref + " RC0603-" + std::to_string(i)).c_str(), nullptr);
    worksheet_write_string(sheet, r, 2, "Limit the bias current", nullptr);
    worksheet_write_string(sheet, r, 3, ("No bias reaches " + next).c_str(),
                           nullptr);
    // Severity runs through 1 to 10 (row 9 gets 10, row 10 gets 1). Occurrence and detection below
    // cycle with periods 7 and 9, so a combination of the three returns only after 630 rows.
    worksheet_write_number(sheet, r, 4, 1 + i % 10, nullptr);
    worksheet_write_string(sheet, r, 5, ("Open circuit at " + ref).c_str(),
                           nullptr);
    // Every 50th row has no cause and every 40th no detection control, which leaves gaps for the
    // checks to meet; row 200 lacks both.
    worksheet_write_string(sheet, r, 6, i % 50 == 0 ? "" : "Solder joint crack",
                           nullptr);
    worksheet_write_string(sheet, r, 7, "Derating per design rules", nullptr);
    worksheet_write_number(sheet, r, 8, 1 + i % 7, nullptr);
    worksheet_write_string(sheet, r, 9, i % 40 == 0 ? "" : "AOI after reflow",
                           nullptr);
    worksheet_write_number(sheet, r, 10, 1 + i % 9, nullptr);
    worksheet_write_string(sheet, r, 11, i % 3 == 0 ? "M" : "L", nullptr);
    worksheet_write_string(sheet, r, 12, ref.c_str(), nullptr);
  }
  // Closing is what writes the file to disk and frees the workbook with its sheet.
  workbook_close(book);
}

// No wires are drawn: a net exists only where labels of one name sit exactly on pin coordinates,
// so label and pin offsets must change together.
void write_schematic(const std::filesystem::path& dir, int n, int big_net) {
  std::ofstream out(dir / "board.kicad_sch");
  out << "(kicad_sch (version 20211123) (generator eeschema)\n  "
         "(lib_symbols)\n";
  for (int i = 1; i <= n; ++i) {
    // The symbols fill a grid of 100 columns. R1 sits at (10.16, 10.16), R100 ends the first row
    // and R101 starts the next at (10.16, 30.48). The integer division below picks the row.
    const double x = 20.32 * ((i - 1) % 100) + 10.16;
    const double y = 20.32 * ((i - 1) / 100) + 10.16;
    char buf[512];
    // Pins lie 5.08 left and right of the centre. R1 has pin 2 at x = 15.24 and R2 has pin 1 at
    // 25.40, so neighbours never touch by themselves.
    std::snprintf(
        buf, sizeof buf,
        "  (symbol (lib_id \"Device:R\") (at %.2f %.2f 0) (unit 1)\n"
        "    (property \"Reference\" \"R%d\" (id 0) (at %.2f %.2f 0))\n"
        "    (pin \"1\" (at %.2f %.2f 0))\n"
        "    (pin \"2\" (at %.2f %.2f 0))\n  )\n",
        x, y, i, x, y - 2.54, x - 5.08, y, x + 5.08, y);
    out << buf;
    // A second symbol with the same reference and position adds pin 3, and the GND label sits on
    // that pin. A K of 0 adds none, and a K above n covers all components.
    if (i <= big_net) {
      std::snprintf(
          buf, sizeof buf,
          "  (symbol (lib_id \"Device:R\") (at %.2f %.2f 0) (unit 1)\n"
          "    (property \"Reference\" \"R%d\" (id 0) (at %.2f %.2f 0))\n"
          "    (pin \"3\" (at %.2f %.2f 0))\n  )\n"
          "  (label \"GND\" (at %.2f %.2f 0))\n",
          x, y, i, x, y - 2.54, x, y + 7.62, x, y + 7.62);
      out << buf;
    }
    // The last component has no successor, so n components give n - 1 chain nets; unlike the FMEA
    // text, the chain does not wrap.
    if (i < n) {
      // i is the zero-based grid index of component i + 1, so this repeats the position formula
      // for it. For i = 100 it gives (10.16, 30.48), where R101 is placed.
      const double nx = 20.32 * (i % 100) + 10.16;
      const double ny = 20.32 * (i / 100) + 10.16;
      // The same name goes on pin 2 of this component and pin 1 of the next, which joins them.
      std::snprintf(buf, sizeof buf,
                    "  (label \"N%d\" (at %.2f %.2f 0))\n  (label \"N%d\" (at "
                    "%.2f %.2f 0))\n",
                    i, x + 5.08, y, i, nx - 5.08, ny);
      out << buf;
    }
  }
  out << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s DIR N [K]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int n = std::atoi(argv[2]);
  // Must precede the writers, since opening an output stream does not create folders. An existing
  // folder is accepted.
  std::filesystem::create_directories(dir);
  write_config(dir);
  tarven::bench::write_resistor_bom(dir, n);
  write_fmea(dir, n);
  write_schematic(dir, n, argc == 4 ? std::atoi(argv[3]) : 0);
  return 0;
}
