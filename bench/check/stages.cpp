// Where the time of one gate check goes: the wall time of each pipeline
// stage (as the progress callback sees them start), then each adapter and the
// checks on their own, on a project written by bench_check_gen; and the
// workbook and the schematic read on two threads at once, as the pipeline
// reads them. Medians of RUNS repetitions, each on a fresh .tarven folder.
//
//   bench_check_stages DIR [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "adapters/bom.h"
#include "adapters/fmea.h"
#include "adapters/netlist.h"
#include "app/gate_check.h"
#include "config/loader.h"
#include "rules/checks.h"
#include "util/file.h"
#include "util/hash.h"
#include "util/log.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Whatever fn does is timed, including the destruction of its locals. Results needed later must
// leave through its captures.
template <typename Fn>
double median_ms(int runs, Fn fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(ms_since(start));
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  // At least one run is made, even for 0 or text that is not a number, so the tables have samples.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  tarven::util::log_silence(true);

  // Stage order as the pipeline announces them; "lock + audit" is the time
  // before the first announcement, the last stage runs to the return.
  std::vector<std::string> order;
  // The map sorts by name, so the printing below follows the order list instead.
  std::map<std::string, std::vector<double>> stage_ms;
  std::vector<double> total_ms;
  for (int i = 0; i < runs; ++i) {
    // Removed before the clock starts, so the clean-up is not counted.
    fs::remove_all(dir / ".tarven");
    std::vector<std::pair<std::string, Clock::time_point>> marks;
    const auto start = Clock::now();
    // The first mark shares the start of the whole call, so within one run the stage times add up
    // to the total.
    marks.emplace_back("lock + audit", start);
    // The callback only notes a name and a time; durations are worked out after the call, which
    // keeps the overhead inside the measured time small.
    tarven::app::run_gate_check_full(dir,
                                     {.on_stage = [&](const std::string& s) {
                                       marks.emplace_back(s, Clock::now());
                                     }});
    const auto end = Clock::now();
    total_ms.push_back(
        std::chrono::duration<double, std::milli>(end - start).count());
    // A stage lasts until the next mark, and the last one until the end. Marks at 0, 5 and 12 ms
    // with the end at 20 ms give 5, 7 and 8 ms.
    for (std::size_t m = 0; m < marks.size(); ++m) {
      const auto until = m + 1 < marks.size() ? marks[m + 1].second : end;
      // The names come from the first run alone; later runs only add samples under them.
      if (i == 0) order.push_back(marks[m].first);
      stage_ms[marks[m].first].push_back(
          std::chrono::duration<double, std::milli>(until - marks[m].second)
              .count());
    }
  }
  std::printf("pipeline stages (median of %d runs, ms):\n", runs);
  for (const auto& name : order)
    std::printf("  %-14s %8.1f\n", name.c_str(), median(stage_ms[name]));
  // Each median is taken separately, so the stage rows need not add up to this one.
  std::printf("  %-14s %8.1f\n", "whole call", median(total_ms));

  // This is the project's configuration file, not the .tarven folder that the runs create and
  // delete.
  const tarven::config::Config config =
      tarven::config::load_config(dir / ".tarven.yml");
  const fs::path bom = dir / config.inputs.bom;
  const fs::path fmea = dir / config.inputs.fmea;
  const fs::path sch = dir / config.inputs.netlist;
  // These outlive the timed lambdas: the last repetition of each parse leaves its result here as
  // input for the checks, the copies and the final counts. The parse steps must therefore come
  // first.
  std::vector<tarven::models::Component> components;
  std::vector<tarven::models::FMEAItem> items;
  tarven::adapters::Netlist netlist;
  std::printf("on their own (median of %d runs, ms):\n", runs);
  // Assigning also frees the result of the repetition before, which is part of the time shown.
  std::printf("  %-28s %8.1f\n", "parse_bom", median_ms(runs, [&] {
                components = tarven::adapters::parse_bom(bom);
              }));
  std::printf("  %-28s %8.1f\n", "parse_fmea", median_ms(runs, [&] {
                items = tarven::adapters::parse_fmea(fmea);
              }));
  // Without a configured netlist this row is left out and the connections stay empty for the
  // checks.
  if (!config.inputs.netlist.empty())
    std::printf("  %-28s %8.1f\n", "parse_netlist", median_ms(runs, [&] {
                  netlist = tarven::adapters::parse_netlist(sch);
                }));
  std::printf(
      "  %-28s %8.1f\n", "parse_fmea beside netlist", median_ms(runs, [&] {
        // The async policy forces a thread of its own; the default one could defer the work until
        // get() and run the two reads in turn.
        auto f = std::async(std::launch::async,
                            [&] { return tarven::adapters::parse_fmea(fmea); });
        auto n = std::async(std::launch::async, [&] {
          return tarven::adapters::parse_netlist(sch);
        });
        // Both results are awaited, so the time is about that of the slower read plus starting the
        // threads. get() also rethrows an exception from its thread.
        f.get();
        n.get();
      }));
  std::printf("  %-28s %8.1f\n", "run_all_checks", median_ms(runs, [&] {
                tarven::rules::run_all_checks(components, items,
                                              netlist.connections, config);
              }));
  std::printf("  %-28s %8.1f\n", "check_coverage_gap", median_ms(runs, [&] {
                tarven::rules::check_coverage_gap(components, items);
              }));
  std::printf("  %-28s %8.1f\n", "read + sha256 of the inputs",
              median_ms(runs, [&] {
                // The files are read and hashed one after the other, so this is the sum over the
                // inputs.
                for (const auto& p : {bom, fmea, sch})
                  tarven::util::sha256_hex(tarven::util::read_file(p));
              }));
  std::printf("  %-28s %8.1f\n", "copy of the parsed inputs",
              median_ms(runs, [&] {
                // The copies die at the end of the lambda, so freeing them is timed as well.
                auto c = components;
                auto f = items;
                auto n = netlist.connections;
              }));
  std::printf("%zu components, %zu FMEA items, %zu connections\n",
              components.size(), items.size(), netlist.connections.size());
  // Removes what the last pipeline run left, so the project folder can be measured again.
  fs::remove_all(dir / ".tarven");
  return 0;
}
