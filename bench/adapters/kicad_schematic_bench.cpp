// Reading a schematic in KiCad's own form (as KiCad 6 and as KiCad 8 write
// it) at 2,000 and 20,000 placed symbols: the point and segment look-ups go through a hash of points and a
// grid of wires, so the time grows with the size of the sheet, not its square.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "adapters/kicad_schematic.h"

namespace {

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Pairs of resistors: pin 2 of the first and pin 1 of the second on one wire,
// a second wire starting mid-segment, a label on the wire; 100 a row. The
// KiCad 8 form adds each symbol's instance entry and leaves every tenth pair
// unlabelled, so that nets are named after their pins.
std::string make_schematic(int symbols, bool kicad8 = false) {
  std::string text = std::string("(kicad_sch (version ") +
                     (kicad8 ? "20231120" : "20211123") +
                     R"() (generator bench) (uuid root)
  (lib_symbols (symbol "Device:R" (symbol "R_1_1"
    (pin passive line (at 0 3.81 270) (length 1.27) (name "~") (number "1"))
    (pin passive line (at 0 -3.81 90) (length 1.27) (name "~") (number "2")))))
)";
  const auto instance = [&](const std::string& ref) {
    return kicad8 ? " (instances (project \"b\" (path \"/root\" (reference \"" +
                        ref + "\") (unit 1))))"
                  : std::string();
  };
  for (int i = 0; i + 1 < symbols; i += 2) {
    const double x = (i % 100) * 10.16, y = (i / 100) * 25.4;
    const std::string a = std::to_string(i), b = std::to_string(i + 1);
    text += "  (symbol (lib_id \"Device:R\") (at " + fmt(x) + " " + fmt(y) +
            " 0) (unit 1) (uuid s" + a + ") (property \"Reference\" \"R" + a +
            "\" (id 0)) (pin \"1\" (uuid p)) (pin \"2\" (uuid p))" +
            instance("R" + a) + ")\n";
    text += "  (symbol (lib_id \"Device:R\") (at " + fmt(x + 10.16) + " " +
            fmt(y + 7.62) + " 0) (unit 1) (uuid s" + b +
            ") (property \"Reference\" \"R" + b + "\" (id 0))" +
            instance("R" + b) + ")\n";
    text += "  (wire (pts (xy " + fmt(x) + " " + fmt(y + 3.81) + ") (xy " +
            fmt(x + 10.16) + " " + fmt(y + 3.81) + ")))\n";
    text += "  (wire (pts (xy " + fmt(x + 5.08) + " " + fmt(y + 3.81) +
            ") (xy " + fmt(x + 5.08) + " " + fmt(y + 8.89) + ")))\n";
    if (!kicad8 || i % 20 != 0)
      text += "  (label \"N" + a + "\" (at " + fmt(x + 2.54) + " " +
              fmt(y + 3.81) + " 0))\n";
  }
  return text + ")\n";
}

void BM_ReadKicadSchematic(benchmark::State& state) {
  const std::string text =
      make_schematic(static_cast<int>(state.range(0)), state.range(1) == 8);
  const tarven::adapters::SheetLoader no_sheets = [](const std::string&) {
    return std::optional<std::string>();
  };
  std::size_t connections = 0;
  for (auto _ : state) {
    const auto read = tarven::adapters::_read_kicad_schematic(text, no_sheets);
    connections = read.netlist.connections.size();
    benchmark::DoNotOptimize(connections);
  }
  state.counters["connections"] = static_cast<double>(connections);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
// Second argument: 6 for the KiCad 6 form, 8 for the KiCad 8 form.
BENCHMARK(BM_ReadKicadSchematic)
    ->Args({2000, 6})
    ->Args({20000, 6})
    ->Args({2000, 8})
    ->Args({20000, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
