// The change-based checker on a large design: diff of two BOM and FMEA
// versions, the three change rules, the decision and the JSON report.
// Inputs are generated: n components and n FMEA rows, of which every tenth
// component is new, every tenth changed, every tenth row re-rated.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "change_rules/decision.h"
#include "change_rules/diff.h"
#include "change_rules/evaluator.h"
#include "change_rules/report.h"

namespace {

using tarven::models::Component;
using tarven::models::FMEAItem;

// Both versions travel together because the diffs compare old with new. old_bom ends up a tenth
// shorter than new_bom, while the two FMEA lists keep the same length and ids.
struct Design {
  std::vector<Component> old_bom, new_bom;
  std::vector<FMEAItem> old_fmea, new_fmea;
};

// The result depends on n alone, so runs of the same size measure the same design.
Design make_design(int n) {
  Design d;
  for (int i = 0; i < n; ++i) {
    const std::string ref = "R" + std::to_string(i);
    Component c = tarven::models::make_component({.reference = ref,
                                                  .value = "10k",
                                                  .part_number = "RC0603-" + ref,
                                                  .manufacturer = "Yageo",
                                                  .description = "Resistor",
                                                  .footprint = "0603"});
    // The old copy is stored before the value changes below, so it keeps 10k. With n = 1000 the
    // old BOM holds 900 parts and the new one 1000; R1, R11, R21 and so on appear only in the new
    // one.
    if (i % 10 != 1) d.old_bom.push_back(c);  // every tenth is new
    if (i % 10 == 2) c.value = "22k";         // every tenth changed
    d.new_bom.push_back(c);
    // The row links to its component by reference, so a rule can get from a BOM event on R12 to
    // row FM-12.
    FMEAItem row{.id = "FM-" + std::to_string(i),
                 .item = "Resistor " + ref,
                 .failure_mode = "Open",
                 .severity = 6,
                 .detection_control = "ICT",
                 .linked_components = {ref},
                 .requirement_ids = {"REQ-" + std::to_string(i)}};
    // Stored before the re-rating, so the old row keeps severity 6.
    d.old_fmea.push_back(row);
    if (i % 10 == 3) row.severity = 9;
    // Row 13 qualifies through its severity of 9, row 12 through the remainder 2. The latter ties
    // a safety-relevant row to each component whose value changed to 22k; row 14 stays false.
    row.safety_relevant = row.severity >= 9 || i % 10 == 2;
    d.new_fmea.push_back(row);
  }
  return d;
}

tarven::Json default_rules() {
  return tarven::Json::parse(R"([
    {"id": "TRACE_NEW_COMPONENT", "severity": "error",
     "message": "New component {entity_id}", "action": "Cover {entity_id}"},
    {"id": "SAFETY_REQ_TEST", "severity": "error",
     "message": "Retest {entity_id}", "action": "Run {entity_id}"},
    {"id": "SEVERITY_CONTROL_REVIEW", "severity": "warning",
     "message": "{entity_id} {old_value}->{new_value}",
     "action": "Review {entity_id} at {new_value}"}])");
}

// Design and rules are built before the loop, so only the diffs, rules, decision and report are
// timed.
void BM_ChangeCheck(benchmark::State& state) {
  const Design d = make_design(static_cast<int>(state.range(0)));
  const tarven::Json rules = default_rules();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto events = tarven::change_rules::diff_bom(d.old_bom, d.new_bom);
    const auto fmea_events =
        tarven::change_rules::diff_fmea(d.old_fmea, d.new_fmea);
    // Rules and decision take one event list, with the BOM events first.
    events.insert(events.end(), fmea_events.begin(), fmea_events.end());
    // The new FMEA goes before the old one here, the reverse of the diff calls.
    const auto results = tarven::change_rules::evaluate_loaded_rules(
        rules, events, d.new_fmea, d.old_fmea);
    const auto result = tarven::change_rules::decide(results, events);
    bytes = tarven::change_rules::format_json(result).size();
    benchmark::DoNotOptimize(bytes);
  }
  // This is the report size of the last iteration, not a sum over iterations.
  state.counters["report_bytes"] = static_cast<double>(bytes);
  // One item is a component together with its row, so an iteration counts n items, not 2n.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChangeCheck)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Repeats just the diff part of BM_ChangeCheck; at equal n, the gap between the two is what rules,
// decision and report cost.
void BM_DiffOnly(benchmark::State& state) {
  const Design d = make_design(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tarven::change_rules::diff_bom(d.old_bom, d.new_bom));
    benchmark::DoNotOptimize(
        tarven::change_rules::diff_fmea(d.old_fmea, d.new_fmea));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DiffOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
