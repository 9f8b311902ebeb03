// The consistency checks on generated projects: the effect-chain step of
// CONNECTIVITY_GAP in its quadratic and its multi-pattern form, and all nine
// checks together at growing FMEA sizes. Before timing anything it asserts
// that both effect-chain forms give the same findings.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "rules/checks.h"
#include "rules/effect_chain.h"
#include "rules/rule_implementations.h"

namespace {

using tarven::models::Component;
using tarven::models::Connection;
using tarven::models::FMEAItem;
using tarven::rules::CheckContext;
using tarven::rules::ConnectivityGapRule;

// A board with one resistor per FMEA row and one regulator per two rows.
// Every row links its resistor and its regulator, two links per row; its
// failure effect names the next regulator, so pairs are covered across rows
// and short references are contained in longer ones (U1 in U12). One
// connection per two rows joins a resistor to a regulator, every fifth one
// to a regulator no effect names. A share of rows miss controls, causes or
// BOM parts, and repeat failure modes, so every check has work to do.
CheckContext generate_project(int rows) {
  CheckContext ctx;
  for (int i = 1; i <= rows; ++i) {
    if (i % 97 == 0) continue;  // orphan references
    ctx.components.push_back(tarven::models::make_component(
        {.reference = "R" + std::to_string(i),
         .value = "10k",
         .category = "resistor",
         .part_number = "RC0603-" + std::to_string(i % 50)}));
  }
  for (int k = 1; k <= rows / 2 + 2; ++k)
    ctx.components.push_back(
        tarven::models::make_component({.reference = "U" + std::to_string(k),
                                        .value = "LDO" + std::to_string(k % 7),
                                        .category = "regulator"}));
  for (int j = 1; j <= rows / 100; ++j)
    ctx.components.push_back(tarven::models::make_component(
        {.reference = "C" + std::to_string(j), .value = "100n"}));

  for (int i = 0; i < rows; ++i) {
    const int k = i / 2 + 1;
    const std::string item =
        i % 10 == 0 ? "Pull-up" : "10k pull-up for LDO" + std::to_string(k % 7);
    char id[16];
    std::snprintf(id, sizeof id, "FMEA-%05d", i + 1);
    ctx.fmea_items.push_back(
        {.id = id,
         .item = item,
         .function = "Bias the regulator enable",
         .failure_mode = i % 25 == 1 ? "Open circuit " + std::to_string(i - 1)
                                     : "Open circuit " + std::to_string(i),
         .failure_effect = "U" + std::to_string(k + 1) + " loses bias",
         .failure_cause = i % 13 == 0 ? "" : "Solder crack",
         .severity = 1 + i % 10,
         .occurrence = 1 + (i * 7) % 10,
         .detection = 1 + (i * 3) % 10,
         .ap = i % 2 ? "L" : "M",
         .detection_control = i % 11 == 0 ? "" : "ICT",
         .linked_components = {"R" + std::to_string(i + 1),
                               "U" + std::to_string(k)},
         .safety_relevant = i % 17 == 0});
    // A repeated mode only counts for the same item.
    if (i % 25 == 1) ctx.fmea_items.back().item = ctx.fmea_items[i - 1].item;
  }
  for (int k = 0; k < rows / 2; ++k)
    ctx.connections.push_back(
        {.from_ref = "R" + std::to_string(2 * k + 1),
         .to_ref = "U" + std::to_string(k % 5 == 0 ? k + 3 : k + 2),
         .net_name = "N" + std::to_string(k)});
  return ctx;
}

const CheckContext& project(int rows) {
  static std::map<int, CheckContext> cache;
  auto it = cache.find(rows);
  if (it == cache.end()) it = cache.emplace(rows, generate_project(rows)).first;
  return it->second;
}

std::vector<tarven::models::Violation> connectivity_quadratic(
    const CheckContext& ctx) {
  return ConnectivityGapRule().report_uncovered(
      ctx.connections,
      tarven::rules::build_covered_pairs_quadratic(ctx.fmea_items));
}

void BM_ConnectivityGapQuadratic(benchmark::State& state) {
  const CheckContext& ctx = project(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(connectivity_quadratic(ctx));
}

void BM_ConnectivityGapMultiPattern(benchmark::State& state) {
  const CheckContext& ctx = project(static_cast<int>(state.range(0)));
  const ConnectivityGapRule rule;
  for (auto _ : state) benchmark::DoNotOptimize(rule.evaluate(ctx));
}

// The nine checks over one context, as the registry runs them.
void BM_AllNineChecks(benchmark::State& state) {
  const CheckContext& ctx = project(static_cast<int>(state.range(0)));
  std::size_t findings = 0;
  for (auto _ : state) {
    auto found = tarven::rules::create_default_registry().run_all(ctx);
    findings = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["findings"] = static_cast<double>(findings);
}

// Ten separate 2000-row projects in turn, so that the data no longer sits
// in the cache from one iteration to the next, as 20000 rows never do.
// Compared with one 20000-row project it shows the growth of the work
// itself, apart from the memory hierarchy.
void BM_AllNineChecksTenProjects(benchmark::State& state) {
  static const std::vector<CheckContext> projects = [] {
    std::vector<CheckContext> made;
    for (int i = 0; i < 10; ++i) made.push_back(generate_project(2000));
    return made;
  }();
  for (auto _ : state)
    for (const CheckContext& ctx : projects)
      benchmark::DoNotOptimize(
          tarven::rules::create_default_registry().run_all(ctx));
}

// The pipeline's entry: the same, after copying the inputs into a context.
void BM_RunAllChecks(benchmark::State& state) {
  const CheckContext& ctx = project(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(tarven::rules::run_all_checks(
        ctx.components, ctx.fmea_items, ctx.connections));
}

// One check alone, by its place in the registry, to see which one grows.
void BM_OneCheck(benchmark::State& state) {
  const CheckContext& ctx = project(static_cast<int>(state.range(1)));
  const auto registry = tarven::rules::create_default_registry();
  const auto* rule =
      registry.list_rules().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(rule->rule_id());
  for (auto _ : state) benchmark::DoNotOptimize(rule->evaluate(ctx));
}

// Repeated, and compared by the fastest repetition: on a shared machine the
// fastest run is the one least disturbed by other work.
constexpr int REPETITIONS = 5;

BENCHMARK(BM_ConnectivityGapQuadratic)
    ->Arg(2000)
    ->Repetitions(REPETITIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectivityGapMultiPattern)
    ->Arg(2000)
    ->Repetitions(REPETITIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllNineChecks)
    ->Arg(2000)
    ->Arg(20000)
    ->Repetitions(REPETITIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllNineChecksTenProjects)
    ->Repetitions(REPETITIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunAllChecks)
    ->Arg(2000)
    ->Arg(20000)
    ->Repetitions(REPETITIONS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneCheck)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {2000, 20000}})
    ->Unit(benchmark::kMillisecond);

// Keeps the fastest real time per iteration of each benchmark over its
// repetitions, for the summary lines.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name =
          run.run_name.function_name + "/" + run.run_name.args;
      const double time =
          run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, added] = seconds.try_emplace(name, time);
      if (!added && time < it->second) it->second = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void require_same_findings(int rows) {
  const CheckContext& ctx = project(rows);
  const auto fast = ConnectivityGapRule().evaluate(ctx);
  const auto slow = connectivity_quadratic(ctx);
  if (fast != slow) {
    std::fprintf(stderr,
                 "%d rows: the multi-pattern form gives %zu findings, the "
                 "quadratic form %zu, or they differ\n",
                 rows, fast.size(), slow.size());
    std::exit(1);
  }
  std::printf("%d rows: both effect-chain forms give the same %zu findings\n",
              rows, fast.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  require_same_findings(200);
  require_same_findings(2000);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& s = reporter.seconds;
  auto at = [&](const char* name) {
    auto it = s.find(name);
    return it == s.end() ? 0.0 : it->second;
  };
  const double slow = at("BM_ConnectivityGapQuadratic/2000");
  const double fast = at("BM_ConnectivityGapMultiPattern/2000");
  const double small = at("BM_AllNineChecks/2000");
  const double large = at("BM_AllNineChecks/20000");
  const double ten_small = at("BM_AllNineChecksTenProjects/");
  const double small_copy = at("BM_RunAllChecks/2000");
  const double large_copy = at("BM_RunAllChecks/20000");
  if (slow > 0 && fast > 0)
    std::printf(
        "CONNECTIVITY_GAP at 2000 rows: multi-pattern %.3f ms is "
        "%.3f%% of quadratic %.1f ms (goal under 2%%)\n",
        fast * 1e3, 100 * fast / slow, slow * 1e3);
  if (small > 0 && large > 0)
    std::printf(
        "all nine checks: 2000 rows %.2f ms, 20000 rows %.2f ms, "
        "growth %.2fx (goal at most 12x)\n",
        small * 1e3, large * 1e3, large / small);
  if (ten_small > 0 && large > 0)
    std::printf(
        "all nine checks, cache-matched: ten 2000-row projects "
        "%.2f ms each, 20000 rows %.2f ms, growth %.2fx\n",
        ten_small / 10 * 1e3, large * 1e3, large / (ten_small / 10));
  if (small_copy > 0 && large_copy > 0)
    std::printf(
        "run_all_checks with the input copy: 2000 rows %.2f ms, "
        "20000 rows %.2f ms, growth %.2fx\n",
        small_copy * 1e3, large_copy * 1e3, large_copy / small_copy);
  return 0;
}
