// Cost of appending to and verifying the audit log as it grows. Appends read
// only the end of the file, so one log() into a log of a million events
// should cost about what it costs into an empty one; verification reads and
// hashes every event, so it should grow linearly.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "governance/audit.h"
#include "util/log.h"

namespace {
namespace fs = std::filesystem;
using tarven::Json;
using tarven::governance::AuditEvent;
using tarven::governance::AuditLogger;

// A project folder holding an audit log of n chained events, made once per
// size and removed at exit.
class Project {
 public:
  explicit Project(long long n) {
    std::random_device rd;
    root_ =
        fs::temp_directory_path() /
        ("tarven-bench-audit-" + std::to_string(rd()) + "-" + std::to_string(n));
    fs::create_directories(root_ / ".tarven");
    std::ofstream out(root_ / ".tarven" / "audit.jsonl", std::ios::binary);
    std::string prev;
    for (long long seq = 1; seq <= n; ++seq) {
      const AuditEvent event(seq, "gate.check.success", "api",
                             Json{{"run_id", "run-20260325-073000-3b677a"},
                                  {"score", 87},
                                  {"verdict", "PASS"},
                                  {"violations_count", 3}},
                             prev, "2026-03-25T07:30:00.123456+00:00");
      out << event.to_json() << '\n';
      prev = event.compute_hash();
    }
  }
  ~Project() {
    std::error_code ignored;  // A leftover temp folder is harmless.
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Project& project(long long n) {
  static std::map<long long, std::unique_ptr<Project>> made;
  auto& slot = made[n];
  if (!slot) slot = std::make_unique<Project>(n);
  return *slot;
}

// A fresh logger per append, as every request makes one: each iteration
// pays for finding the tail of the file.
void BM_LogOneEvent(benchmark::State& state) {
  const Project& p = project(state.range(0));
  const bool empty = state.range(0) == 0;
  for (auto _ : state) {
    if (empty) {
      // Keep the log empty: every append is the first one.
      state.PauseTiming();
      fs::remove(p.root() / ".tarven" / "audit.jsonl");
      state.ResumeTiming();
    }
    AuditLogger logger(p.root());
    benchmark::DoNotOptimize(logger.log("comment.delete", "system",
                                        Json{{"comment_id", "C-2026-001"}}));
  }
  state.counters["events"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LogOneEvent)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

void BM_VerifyChain(benchmark::State& state) {
  const Project& p = project(state.range(0));
  AuditLogger logger(p.root());
  for (auto _ : state) {
    const auto result = logger.verify_chain();
    if (!result.valid) state.SkipWithError("chain unexpectedly broken");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VerifyChain)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
