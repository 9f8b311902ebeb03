// What the verdict stage and the reports of one findings-heavy check cost on
// their own: the check runs twice on DIR (the second compared with the
// first, so that the delta is full), then each step after filing is timed
// on that outcome. "all blocking" composes and writes the trace with every
// finding turned into an error, the trace's worst case. Medians of RUNS.
//
//   bench_check_reports DIR [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/coverage_notes.h"
#include "app/gate_check.h"
#include "reporters/cli.h"
#include "reporters/junit.h"
#include "reporters/markdown.h"
#include "reporters/sarif.h"
#include "util/log.h"
#include "verdict/composer.h"
#include "verdict/trace_writer.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tarven;

template <typename Fn>
double median_ms(int runs, Fn fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Times fn and prints the median beside the size of what it made.
template <typename Fn>
void row(const char* what, int runs, Fn fn) {
  std::size_t bytes = 0;
  const double ms = median_ms(runs, [&] { bytes = fn(); });
  std::printf("  %-28s %9.1f ms %10.2f MiB\n", what, ms,
              static_cast<double>(bytes) / 1048576.0);
}

verdict::ComposeOptions compose_options(const app::GateCheckOutcome& o) {
  return {.delta = o.delta,
          .baseline_id = o.artifact.project.baseline_id,
          .schema_version = o.artifact.schema_version,
          .previous_schema_version = o.artifact.schema_version,
          .policy = verdict::GateEvaluationPolicy{},
          .trace_policy = verdict::TraceStoragePolicy{},
          .fail_on = o.config.gate.fail_on};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  util::log_silence(true);
  fs::remove_all(dir / ".tarven");
  app::run_gate_check_full(dir);
  const app::GateCheckOutcome o =
      app::run_gate_check_full(dir, {.compare_latest = true});
  const std::vector<std::string> not_checked = app::not_checked_items(o);
  const fs::path state = dir / ".tarven";
  std::printf("%zu findings, run %s (median of %d runs):\n",
              o.gate_result.violations.size(), o.run_id.c_str(), runs);

  // The pipeline hands its options over and keeps the result: copies of
  // the options are made, and the results freed, untimed.
  std::vector<verdict::ComposeOptions> prepared(runs, compose_options(o));
  std::vector<verdict::GateVerdictResult> results;
  results.reserve(2 * runs);
  row("compose_gate_verdict", runs, [&] {
    results.push_back(verdict::compose_gate_verdict(
        o.gate_result, std::move(prepared.back())));
    prepared.pop_back();
    return std::size_t{0};
  });
  const verdict::GateVerdictResult composed = results.back();
  row("write_audit_trace", runs, [&] {
    return fs::file_size(
        verdict::write_audit_trace(composed.decision_trace, o.run_id, state));
  });

  models::GateResult blocking = o.gate_result;
  for (models::Violation& v : blocking.violations.items_to_change())
    v.severity = models::Severity::ERROR;
  prepared.assign(runs, compose_options(o));
  row("compose, all blocking", runs, [&] {
    results.push_back(
        verdict::compose_gate_verdict(blocking, std::move(prepared.back())));
    prepared.pop_back();
    return std::size_t{0};
  });
  row("write trace, all blocking", runs, [&] {
    return fs::file_size(verdict::write_audit_trace(
        results.back().decision_trace, "bench-all-blocking", state));
  });

  row("console report", runs, [&] {
    return reporters::format_cli(
               o.gate_result, o.config,
               {.use_color = false, .not_checked = not_checked})
        .size();
  });
  row("markdown report", runs, [&] {
    return reporters::format_markdown(o.gate_result, o.config,
                                      {.not_checked = not_checked})
        .size();
  });
  const verdict::GateVerdictResult& gate = *o.composed;
  row("SARIF", runs, [&] {
    return reporters::format_sarif(
               o.gate_result, o.config,
               {.run_id = o.run_id,
                .gate_verdict = gate.verdict,
                .requires_human_signoff = gate.requires_human_signoff,
                .signoff_status = gate.signoff_status,
                .waivers = gate.applied_waiver_details,
                .delta = o.delta ? &*o.delta : nullptr,
                .inputs = o.inputs,
                .not_checked = not_checked,
                .source_root = fs::current_path()})
        .size();
  });
  row("JUnit", runs, [&] {
    return reporters::format_junit(o.gate_result, o.config,
                                   {.run_id = o.run_id,
                                    .gate_verdict = gate.verdict,
                                    .waivers = gate.applied_waiver_details,
                                    .delta = o.delta ? &*o.delta : nullptr,
                                    .inputs = o.inputs})
        .size();
  });
  fs::remove_all(state);
  return 0;
}
