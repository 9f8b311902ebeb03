// GET /gate/history of a project with thousands of runs, through the whole
// route (folder check, manifest, decision traces, sign-offs, JSON answer).
// Every entry carries the run's decided verdict, read from its decision
// trace, so the answer reads one trace file per run and every sign-off once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "api/app.h"
#include "api/routes.h"
#include "signoff/models.h"
#include "state/store.h"
#include "util/file.h"
#include "util/json_io.h"
#include "util/log.h"

namespace {
namespace fs = std::filesystem;
using tarven::Json;
using tarven::state::RunRecord;
using tarven::state::StateStore;

// The six steps of a CONDITIONAL run's trace with that many blocking
// finding keys (16 hexadecimal digits each, as the trace lists them).
Json trace_of(const std::string& run_id, long long blocking) {
  Json keys = Json::array();
  for (long long i = 0; i < blocking; ++i)
    keys.push_back("01234567" + std::to_string(10000000 + i));
  auto step = [](const char* name, Json in, Json out) {
    return Json{{"step", name},
                {"description", std::string("Step ") + name},
                {"input_state", std::move(in)},
                {"output_state", std::move(out)},
                {"applied", true}};
  };
  Json steps = Json::array({
      step("blocking_violations_check",
           {{"total_violations", 40}, {"strict_no_waiver", false}},
           {{"blocking_violations_count", blocking},
            {"blocking_violation_ids", keys}}),
      step("waiver_application",
           {{"blocking_violations_count", 20},
            {"active_waivers_count", 3},
            {"strict_no_waiver", false}},
           {{"waived_violations_count", 20},
            {"remaining_blocking_count", 0},
            {"matched_waiver_ids", Json::array({"W-2026-001", "W-2026-002"})}}),
      step("verdict_determination",
           {{"remaining_blocking", 0},
            {"waived_violations", 20},
            {"checker_verdict", "FAIL"},
            {"score", 54}},
           {{"verdict", "CONDITIONAL"},
            {"reason", "20 blocking violation(s) waived"},
            {"requires_signoff", true}}),
      step("policy_version_mismatch", {{"current_verdict", "CONDITIONAL"}},
           {{"verdict_unchanged", true}}),
      step("policy_fail_on_new_errors", {{"current_verdict", "CONDITIONAL"}},
           {{"verdict_unchanged", true}}),
      step("approval_state_resolution",
           {{"run_id", run_id}, {"has_signoff_record", false}},
           {{"approval_state", "PENDING"}, {"signoff_status", "PENDING"}}),
  });
  return Json{{"timestamp", "2026-03-25T07:30:05.004211"},
              {"run_id", run_id},
              {"trace", steps}};
}

// n runs in the manifest, each with its trace file; every tenth signed off.
class Project {
 public:
  Project(long long n, long long blocking) {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("tarven-bench-history-" + std::to_string(rd()) + "-" +
             std::to_string(n) + "-" + std::to_string(blocking));
    fs::create_directories(root_ / ".tarven" / "audit");
    fs::create_directories(root_ / ".tarven" / "signoffs");
    StateStore store(root_);
    tarven::state::Manifest manifest = store.load_manifest();
    // Filed runs carry the hashes of their three inputs, which every
    // history entry repeats.
    tarven::models::TextMap hashes;
    for (const char* input : {"bom", "fmea", "netlist"})
      hashes[input] = std::string(64, 'a');
    for (long long i = 0; i < n; ++i) {
      const std::string id = "run-20260101-000000-" + std::to_string(100000 + i);
      manifest.runs.put(
          id, RunRecord{.run_id = id,
                        .timestamp = "2026-01-01T00:00:00.000001+00:00",
                        .project_id = "P-1",
                        .baseline_id = "B-20260101-001",
                        .score = 54,
                        .verdict = "FAIL",
                        .violation_count = 40,
                        .input_hashes = hashes,
                        .artifact_path = id + ".json"});
      std::ofstream(root_ / ".tarven" / "audit" / (id + "_decision_trace.json"))
          << tarven::util::render_ascii(trace_of(id, blocking));
      if (i % 10 == 0) {
        const std::string sid = "S-2026-" + std::to_string(1000 + i);
        tarven::util::atomic_write_json(
            root_ / ".tarven" / "signoffs" / (sid + ".json"),
            tarven::signoff::SignoffRecord{
                .signoff_id = sid,
                .run_id = id,
                .decision = tarven::signoff::SignoffDecision::APPROVED,
                .reviewer = "q.lead",
                .timestamp = "2026-01-02T00:00:00+00:00"}
                .to_dict(),
            ".signoff_");
      }
    }
    tarven::util::atomic_write_json(store.manifest_path(), manifest.to_dict(),
                                    ".tarven_");
    // A server keeps what it read of folders that have not changed for two
    // seconds; the history is measured as it is then.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  ~Project() {
    std::error_code ignored;  // A leftover temp folder is harmless.
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Project& project(long long n, long long blocking) {
  static std::map<std::pair<long long, long long>, std::unique_ptr<Project>> made;
  auto& slot = made[{n, blocking}];
  if (!slot) slot = std::make_unique<Project>(n, blocking);
  return *slot;
}

void BM_HistoryRoute(benchmark::State& state) {
  const Project& p = project(state.range(0), state.range(1));
  tarven::util::log_silence(true);
  tarven::api::App app(tarven::api::AppOptions{
      .allowed_origins = tarven::api::default_allowed_origins()});
  tarven::api::register_routes(app.router());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const tarven::api::HttpResponse r =
        app.handle({.method = "GET",
                    .path = "/gate/history",
                    .query = {{"project_root", p.root().string()}}});
    if (r.status != 200) state.SkipWithError(r.body.c_str());
    bytes = r.body.size();
    benchmark::DoNotOptimize(r.body.data());
  }
  state.counters["runs"] = static_cast<double>(state.range(0));
  state.counters["blocking"] = static_cast<double>(state.range(1));
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
// Runs, and blocking findings listed in each run's trace.
BENCHMARK(BM_HistoryRoute)
    ->Args({300, 20})
    ->Args({3000, 20})
    ->Args({10000, 20})
    ->Args({3000, 2000})
    ->Unit(benchmark::kMillisecond);

// The history asked for right after a check: the check's trace has just
// been written into the audit folder, so every run's trace is looked at.
void BM_HistoryRouteAfterCheck(benchmark::State& state) {
  const Project& p = project(state.range(0), 20);
  tarven::util::log_silence(true);
  tarven::api::App app(tarven::api::AppOptions{
      .allowed_origins = tarven::api::default_allowed_origins()});
  tarven::api::register_routes(app.router());
  const fs::path trace = p.root() / ".tarven" / "audit" /
                         "run-20260101-000000-100000_decision_trace.json";
  for (auto _ : state) {
    state.PauseTiming();
    tarven::util::atomic_write_text(trace, tarven::util::read_file(trace),
                                    ".trace_");
    state.ResumeTiming();
    const tarven::api::HttpResponse r =
        app.handle({.method = "GET",
                    .path = "/gate/history",
                    .query = {{"project_root", p.root().string()}}});
    if (r.status != 200) state.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r.body.data());
  }
  state.counters["runs"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HistoryRouteAfterCheck)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
