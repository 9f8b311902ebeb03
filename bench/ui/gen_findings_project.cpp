// Writes a project whose check yields many thousand findings, most of them
// connections the FMEA effect chain does not cover, for measuring how the UI
// and the whole check cope with a large result. Each of the N components
// sits on two nets of S parts (8 unless given): one with its neighbours by
// number, one with every (N/S)-th part, so each component has 2(S-1)
// connections and no pair shares both nets. Every
// FMEA row links one component only and one row in ten names the next part
// in its effect, so few connections are covered; a
// sprinkling of rows lacks a cause or a detection control, and some parts
// have no row at all, so errors, warnings and fail_on checks all occur.
//
//   bench_ui_gen DIR [N [S]]   (N defaults to 2000, S to 8)

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../check/generated_inputs.h"

namespace {

int NET_SIZE = 8;

std::string ref(int i) { return "R" + std::to_string(i); }

void write_config(const std::filesystem::path& dir) {
  std::ofstream(dir / ".tarven.yml")
      << "project:\n  name: generated findings-heavy board\n  project_id: "
         "GEN-UI\n"
         "inputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n  netlist: "
         "board.kicad_sch\n";
}

// Every 40th part has no row (COVERAGE_GAP, an error in fail_on); every 97th
// row names another value (COMPONENT_MISMATCH); every 50th lacks a cause and
// every 60th a detection control at severity 9 (SAFETY_NO_TEST).
void write_fmea(const std::filesystem::path& dir, int n) {
  const std::string path = (dir / "dfmea.xlsx").string();
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = tarven::bench::add_dfmea_sheet(book);
  lxw_row_t r = 0;
  for (int i = 1; i <= n; ++i) {
    if (i % 40 == 0) continue;
    ++r;
    const std::string id = "DF-" + std::to_string(i);
    const std::string item =
        i % 97 == 0 ? "Resistor 4k7 " + ref(i)
                    : "Resistor " + ref(i) + " RC0603-" + std::to_string(i);
    const bool safety = i % 60 == 0;
    worksheet_write_string(sheet, r, 0, id.c_str(), nullptr);
    worksheet_write_string(sheet, r, 1, item.c_str(), nullptr);
    worksheet_write_string(sheet, r, 2, "Limit the bias current", nullptr);
    const std::string effect = i % 10 == 0 ? "No bias reaches " + ref(i + 1)
                                           : "Bias current out of range";
    worksheet_write_string(sheet, r, 3, effect.c_str(), nullptr);
    worksheet_write_number(sheet, r, 4, safety ? 9 : 1 + i % 7, nullptr);
    worksheet_write_string(sheet, r, 5, ("Open circuit at " + ref(i)).c_str(),
                           nullptr);
    worksheet_write_string(sheet, r, 6, i % 50 == 0 ? "" : "Solder joint crack",
                           nullptr);
    worksheet_write_string(sheet, r, 7, "Derating per design rules", nullptr);
    worksheet_write_number(sheet, r, 8, 1 + i % 3, nullptr);
    worksheet_write_string(sheet, r, 9, safety ? "" : "AOI after reflow",
                           nullptr);
    worksheet_write_number(sheet, r, 10, 1 + i % 5, nullptr);
    worksheet_write_string(sheet, r, 11, "M", nullptr);
    worksheet_write_string(sheet, r, 12, ref(i).c_str(), nullptr);
  }
  workbook_close(book);
}

// Pin 1 of part i carries net A{(i-1)/8}, pin 2 net B{(i-1)%(n/8)}; a label
// sits on each pin, and parts are 20.32 apart so no label reaches another pin.
void write_schematic(const std::filesystem::path& dir, int n) {
  std::ofstream out(dir / "board.kicad_sch");
  out << "(kicad_sch (version 20211123) (generator eeschema)\n  "
         "(lib_symbols)\n";
  const int groups = n / NET_SIZE > 0 ? n / NET_SIZE : 1;
  for (int i = 1; i <= n; ++i) {
    const double x = 20.32 * ((i - 1) % 100) + 10.16;
    const double y = 20.32 * ((i - 1) / 100) + 10.16;
    char buf[640];
    std::snprintf(
        buf, sizeof buf,
        "  (symbol (lib_id \"Device:R\") (at %.2f %.2f 0) (unit 1)\n"
        "    (property \"Reference\" \"R%d\" (id 0) (at %.2f %.2f 0))\n"
        "    (pin \"1\" (at %.2f %.2f 0))\n"
        "    (pin \"2\" (at %.2f %.2f 0))\n  )\n"
        "  (label \"A%d\" (at %.2f %.2f 0))\n  (label \"B%d\" (at %.2f %.2f "
        "0))\n",
        x, y, i, x, y - 2.54, x - 5.08, y, x + 5.08, y, (i - 1) / NET_SIZE,
        x - 5.08, y, (i - 1) % groups, x + 5.08, y);
    out << buf;
  }
  out << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DIR [N [S]]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int n = argc >= 3 ? std::atoi(argv[2]) : 2000;
  if (argc == 4) NET_SIZE = std::atoi(argv[3]);
  if (NET_SIZE < 2 || n < NET_SIZE) {
    std::fprintf(stderr, "S must be at least 2 and N at least S (%d)\n",
                 NET_SIZE);
    return 2;
  }
  std::filesystem::create_directories(dir);
  write_config(dir);
  tarven::bench::write_resistor_bom(dir, n);
  write_fmea(dir, n);
  write_schematic(dir, n);
  return 0;
}
