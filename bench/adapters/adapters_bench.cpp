// Benchmarks of the FMEA workbook and schematic netlist adapters. Inputs are
// generated: a 20,000-row workbook written by libxlsxwriter and schematics
// of 2,000 and 20,000 symbols.
//
// Besides the Google Benchmark cases the program has three modes that run.sh
// uses to compare with other tools in one run:
//   --write-fmea PATH [ROWS]   writes the generated workbook and exits
//   --time-fmea PATH [RUNS]    best wall time of parse_fmea over RUNS runs
//   --memory-fmea PATH         peak resident memory added by one parse_fmea

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "adapters/fmea.h"
#include "adapters/netlist.h"
#include "../check/generated_inputs.h"

namespace {

namespace fs = std::filesystem;
using tarven::adapters::parse_fmea;

// Default row count for --write-fmea and the size of the workbook the benchmarks share. The file
// name in fmea_workbook spells out 20000 by itself and does not follow a change here.
constexpr int FMEA_ROWS = 20000;

// The content depends on the row index alone, so equal row counts give equal cells. The columns
// cycle with different periods (10, 7, 9, 3 and so on), which keeps whole rows from repeating at
// short intervals.
void write_fmea(const fs::path& path, int rows) {
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = tarven::bench::add_dfmea_sheet(book);
  const char* modes[] = {"Open circuit",       "Short circuit",
                         "Value drift",        "Output voltage high",
                         "Output voltage low", "Intermittent contact",
                         "Overtemperature"};
  const char* aps[] = {"L", "M", "H"};
  char buf[128];
  for (int i = 0; i < rows; ++i) {
    // Data starts at sheet row 1; row 0 is not written here.
    const auto r = static_cast<lxw_row_t>(i + 1);
    std::snprintf(buf, sizeof buf, "DF-%05d", i + 1);
    worksheet_write_string(sheet, r, 0, buf, nullptr);
    // The reference wraps after 5,000 rows: i = 4999 gives R5000 and i = 5000 gives R1 again, so
    // 20,000 rows name each resistor four times.
    std::snprintf(buf, sizeof buf, "Resistor R%d", i % 5000 + 1);
    worksheet_write_string(sheet, r, 1, buf, nullptr);
    worksheet_write_string(sheet, r, 2, "Limit current to the load", nullptr);
    std::snprintf(buf, sizeof buf, "Load U%d not supplied", i % 700 + 1);
    worksheet_write_string(sheet, r, 3, buf, nullptr);
    worksheet_write_number(sheet, r, 4, 1 + i % 10, nullptr);
    worksheet_write_string(sheet, r, 5, modes[i % 7], nullptr);
    std::snprintf(buf, sizeof buf, "Solder joint crack after %d thermal cycles",
                  100 + i % 900);
    worksheet_write_string(sheet, r, 6, buf, nullptr);
    worksheet_write_string(sheet, r, 7, "Derating per design rule DR-12",
                           nullptr);
    worksheet_write_number(sheet, r, 8, 1 + i % 7, nullptr);
    // Rows with i = 0, 9, 18 and so on get no cell in column 9, so the parser also meets rows with
    // a gap.
    if (i % 9 != 0)
      worksheet_write_string(sheet, r, 9, "ICT resistance check", nullptr);
    worksheet_write_number(sheet, r, 10, 1 + i % 8, nullptr);
    worksheet_write_string(sheet, r, 11, aps[i % 3], nullptr);
    // Uses the same moduli as columns 1 and 3, so the references match the row's own texts: i =
    // 5000 gives "R1, U101".
    std::snprintf(buf, sizeof buf, "R%d, U%d", i % 5000 + 1, i % 700 + 1);
    worksheet_write_string(sheet, r, 12, buf, nullptr);
  }
  // Closing is what writes the file, and it also frees the book and its sheets, so neither may be
  // used afterwards.
  if (workbook_close(book) != LXW_NO_ERROR) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
}

const fs::path& fmea_workbook() {
  // The initialiser runs once per process, on the first call, and later calls reuse the path. The
  // benchmarks call this before their loops, so writing the workbook is not timed.
  static const fs::path path = [] {
    const fs::path p =
        fs::temp_directory_path() / "tarven_bench_fmea_20000.xlsx";
    write_fmea(p, FMEA_ROWS);
    return p;
  }();
  return path;
}

// Inflates the sheet part to nothing: the in-process floor of any reader.
std::size_t inflate_sheet(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  zip_file_t* file = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0);
  static char chunk[1 << 16];
  std::size_t total = 0;
  // zip_fread returns 0 at the end and a negative value on error; both end the loop, and the total
  // holds the bytes read so far.
  for (zip_int64_t got; (got = zip_fread(file, chunk, sizeof chunk)) > 0;) {
    total += static_cast<std::size_t>(got);
  }
  zip_fclose(file);
  zip_discard(archive);
  return total;
}

// The key includes the colon, as in "VmRSS:"; atol then skips the blanks and stops before the
// unit. Returns -1 if no line starts with the key or the file cannot be opened.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0)
      return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// A schematic of n placed symbols in rows of 100, each with three pins; the
// first two pins carry labels shared with the neighbouring symbol, so nets
// stay small, and every tenth symbol has a power port on its third pin.
std::string make_schematic(int n) {
  std::ostringstream out;
  out << "(kicad_sch (version 20211123) (generator eeschema)\n";
  for (int i = 0; i < n; ++i) {
    // The stream prints six significant digits, so coordinates below 10000 keep both decimals. For
    // i = 250, x is 25.4 + 50 * 20.32 = 1041.4 and y, by integer division, 25.4 + 2 * 20.32 =
    // 66.04.
    const double x = 25.4 + (i % 100) * 20.32;
    const double y = 25.4 + (i / 100) * 20.32;
    out << "  (symbol (lib_id \"Device:R\") (at " << x << " " << y
        << " 0) (unit 1)\n"
        << "    (property \"Reference\" \"R" << i + 1 << "\" (id 0) (at " << x
        << " " << y << " 0))\n"
        << "    (property \"Value\" \"10k\" (id 1) (at " << x << " " << y
        << " 0))\n"
        << "    (pin \"1\" (at " << x << " " << y - 3.81 << " 270) (uuid 0))\n"
        << "    (pin \"2\" (at " << x << " " << y + 3.81 << " 90) (uuid 0))\n"
        << "    (pin \"3\" (at " << x + 3.81 << " " << y << " 0) (uuid 0))\n"
        << "  )\n";
    // Symbols 0 and 1 share N0, 2 and 3 share N1. The label stands 1.27 away from pin 1, not on
    // it.
    out << "  (label \"N" << i / 2 << "\" (at " << x << " " << y - 3.81 + 1.27
        << " 0) (effects (font (size 1.27 1.27))))\n";
    // Shifted by one against the N labels: symbols 1 and 2 share S1, so the two kinds of label
    // link the symbols into a chain. Symbol 0 is alone on S0.
    out << "  (global_label \"S" << (i + 1) / 2 << "\" (at " << x << " "
        << y + 3.81 << " 0) (shape input))\n";
    // One name per row of 100 symbols keeps each GND net at ten ports.
    if (i % 10 == 0)
      out << "  (power_port \"GND" << i / 100 << "\" (at " << x + 3.81 << " "
          << y << " 0))\n";
  }
  out << ")\n";
  return out.str();
}

const std::string& schematic(int n) {
  // Both texts are built on the first call, whichever size is asked for.
  static std::string small = make_schematic(2000);
  static std::string large = make_schematic(20000);
  // Any size other than 2000 gets the large text, so a new Arg needs its own text here.
  return n == 2000 ? small : large;
}

void BM_ParseFmea(benchmark::State& state) {
  const auto& path = fmea_workbook();
  std::size_t items = 0;
  // The result is destroyed inside the loop, so freeing the items counts towards the time.
  for (auto _ : state) {
    auto result = parse_fmea(path);
    items = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["sheet_xml_MB"] =
      static_cast<double>(inflate_sheet(path)) / 1e6;
}
BENCHMARK(BM_ParseFmea)->Unit(benchmark::kMillisecond);

void BM_InflateSheetXml(benchmark::State& state) {
  const auto& path = fmea_workbook();
  for (auto _ : state) benchmark::DoNotOptimize(inflate_sheet(path));
}
BENCHMARK(BM_InflateSheetXml)->Unit(benchmark::kMillisecond);

void BM_ParseNetlist(benchmark::State& state) {
  const auto& text = schematic(static_cast<int>(state.range(0)));
  std::size_t connections = 0;
  for (auto _ : state) {
    auto result = tarven::adapters::_parse_kicad_sch(text);
    connections = result.connections.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["connections"] = static_cast<double>(connections);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseNetlist)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same parse with the labels x pins comparison in place of the grid.
void BM_ParseNetlistByScan(benchmark::State& state) {
  using namespace tarven::adapters;
  // Symbols and labels are extracted again in every iteration, so the time covers the whole parse
  // and not just the matching.
  const auto& text = schematic(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = _build_nets_and_connections_by_scan(
        _extract_symbols(text), _extract_net_labels(text));
    benchmark::DoNotOptimize(result);
  }
}
// 20,000 symbols have 40,000 labels and 60,000 pins, about 2.4 billion pairs, so the fixed count
// of two iterations bounds the run.
BENCHMARK(BM_ParseNetlistByScan)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

int time_fmea(const fs::path& path, int runs) {
  double best = 1e300;
  std::size_t items = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    items = parse_fmea(path).size();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    // The minimum is kept because other load on the machine only adds time.
    best = std::min(best, took.count());
  }
  std::printf("%.6f %zu\n", best, items);
  return 0;
}

int memory_fmea(const fs::path& path) {
  // Must be read before the parse, as the baseline the caller subtracts from the peak.
  const long before = status_kib("VmRSS:");
  const auto items = parse_fmea(path);
  // VmHWM is the high-water mark of the whole process and does not fall when memory is freed. It
  // is read before inflate_sheet runs, so that only the parse can have raised it since the
  // baseline.
  const long peak = status_kib("VmHWM:");
  std::printf("%ld %ld %zu %zu\n", before, peak, inflate_sheet(path),
              items.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The modes are tested before benchmark::Initialize sees the arguments. A mode without its PATH
  // falls through to the benchmarks.
  if (argc >= 3 && std::strcmp(argv[1], "--write-fmea") == 0) {
    write_fmea(argv[2], argc >= 4 ? std::atoi(argv[3]) : FMEA_ROWS);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--time-fmea") == 0) {
    return time_fmea(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
  }
  if (argc >= 3 && std::strcmp(argv[1], "--memory-fmea") == 0)
    return memory_fmea(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
