// Cost of filing one run as the run history grows. A terminal check is a
// new process: it reads the manifest's text, parses only what follows the
// runs, and writes that tail back in place. A server opens a new store per
// request too, but takes the manifest it read or wrote last from memory
// while the file is unchanged.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "state/manifest_cache.h"
#include "state/store.h"
#include "util/json_io.h"

namespace {
namespace fs = std::filesystem;
using tarven::Json;
using tarven::state::Manifest;
using tarven::state::RunRecord;
using tarven::state::StateStore;

tarven::state::TextMap input_hashes() {
  tarven::state::TextMap map;
  map["bom"] = std::string(64, 'b');
  map["fmea"] = std::string(64, 'f');
  return map;
}

Json artifact() {
  Json a = Json::object();
  a["schema_version"] = "0.4";
  a["run_id"] = "run-provisional";
  a["timestamp"] = "";
  a["tool_version"] = "0.4.0";
  a["project"] = Json{{"name", "board"},
                      {"project_id", "P-1"},
                      {"baseline_id", nullptr},
                      {"change_id", nullptr}};
  a["scoring"] = Json{{"score", 87}};
  a["violations"] = Json::array();
  for (int i = 0; i < 20; ++i) {
    a["violations"].push_back(Json{{"check_id", "COVERAGE_GAP"},
                                   {"entity_id", "R" + std::to_string(i)},
                                   {"message", "Component has no FMEA row"}});
  }
  a["gate_verdict"] = Json{{"verdict", "PASS"}};
  return a;
}

// A project whose manifest already lists n runs under one baseline, made
// once per size and removed at exit.
class Project {
 public:
  explicit Project(long long n) {
    std::random_device rd;
    root_ =
        fs::temp_directory_path() /
        ("tarven-bench-state-" + std::to_string(rd()) + "-" + std::to_string(n));
    // The state folder exists in a project that has filed runs; without it
    // the first save would run without the folder lock and warn about it.
    fs::create_directories(root_ / ".tarven");
    StateStore store(root_);
    const std::string baseline = store.resolve_baseline(
        {.project_id = "P-1", .input_hashes = input_hashes()});
    Manifest manifest = store.load_manifest();
    auto* run_ids = &manifest.baselines.find(baseline)->run_ids;
    for (long long i = 0; i < n; ++i) {
      const std::string id = "run-20250101-000000-" + std::to_string(100000 + i);
      manifest.runs.put(
          id, RunRecord{.run_id = id,
                        .timestamp = "2025-01-01T00:00:00.000001+00:00",
                        .project_id = "P-1",
                        .baseline_id = baseline,
                        .score = 87,
                        .verdict = "PASS",
                        .violation_count = 20,
                        .input_hashes = input_hashes(),
                        .artifact_path = id + ".json"});
      run_ids->push_back(id);
    }
    tarven::util::atomic_write_json(store.manifest_path(), manifest.to_dict(),
                                    ".tarven_");
    baseline_ = baseline;
  }
  ~Project() {
    std::error_code ignored;  // A leftover temp folder is harmless.
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  const std::string& baseline() const { return baseline_; }

 private:
  fs::path root_;
  std::string baseline_;
};

const Project& project(long long n) {
  static std::map<long long, std::unique_ptr<Project>> made;
  auto& slot = made[n];
  if (!slot) slot = std::make_unique<Project>(n);
  return *slot;
}

// What a gate check does: a new store, the baseline by fingerprint, a save.
// A new process has forgotten the manifest kept in memory; a server keeps it.
void file_one_run(benchmark::State& state, bool new_process) {
  const Project& p = project(state.range(0));
  for (auto _ : state) {
    if (new_process)
      tarven::state::forget_manifest(p.root() / ".tarven" / "manifest.json");
    StateStore store(p.root());
    const std::string baseline = store.resolve_baseline(
        {.project_id = "P-1", .input_hashes = input_hashes()});
    Json a = artifact();
    benchmark::DoNotOptimize(
        store.save_run(a, {.project_id = "P-1",
                           .baseline_id = baseline,
                           .input_hashes = input_hashes()}));
  }
  state.counters["runs"] = static_cast<double>(state.range(0));
}

void BM_SaveRun(benchmark::State& state) { file_one_run(state, true); }
BENCHMARK(BM_SaveRun)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

void BM_SaveRunServer(benchmark::State& state) { file_one_run(state, false); }
BENCHMARK(BM_SaveRunServer)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The part a save costs on top of the manifest: a store that has already
// read it files a run and writes the manifest back.
void BM_SaveRunCachedManifest(benchmark::State& state) {
  const Project& p = project(state.range(0));
  StateStore store(p.root());
  store.load_manifest();
  for (auto _ : state) {
    Json a = artifact();
    benchmark::DoNotOptimize(
        store.save_run(a, {.project_id = "P-1", .baseline_id = p.baseline()}));
  }
}
BENCHMARK(BM_SaveRunCachedManifest)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

void BM_RebuildIndex(benchmark::State& state) {
  const Project& p = project(state.range(0));
  StateStore writer(p.root());
  while (writer.load_manifest().runs.size() <
         static_cast<std::size_t>(state.range(0)) + 1000) {
    Json a = artifact();
    writer.save_run(a, {.project_id = "P-1", .baseline_id = p.baseline()});
  }
  for (auto _ : state) {
    StateStore store(p.root());
    benchmark::DoNotOptimize(store.rebuild_index());
  }
}
BENCHMARK(BM_RebuildIndex)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
