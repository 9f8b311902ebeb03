// Every gate check lists the active waivers and every creation numbers a new
// identifier; both read every waiver file of the project, so their cost grows
// with the number of waivers on disk.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "comment/store.h"
#include "waiver/store.h"

namespace {
namespace fs = std::filesystem;
using tarven::util::from_utc_parts;

// Both the waiver and comment stores run on this fixed instant instead of the system clock. It
// lies before the 2027-01-01 expiry written by fill_waivers, so the number of active waivers does
// not depend on the day the benchmark is run.
const tarven::util::TimePoint NOW =
    from_utc_parts({.year = 2026, .month = 3, .day = 1, .hour = 8});

// Owns one temporary folder for the length of a benchmark function. Each benchmark declares it
// before its store, so the store is destroyed first and the folder goes last.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    // create_directories accepts a folder that already exists, so keeping two runs apart rests on
    // the two random numbers in the name.
    path_ = fs::temp_directory_path() /
            ("tarven-bench-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;  // Leftovers in /tmp are harmless.
    // The overload with an error_code reports failure through it instead of throwing, since an
    // exception leaving a destructor would end the process.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// count waivers, every fourth one limited to another baseline, none expired.
void fill_waivers(const tarven::waiver::WaiverStore& store, int count) {
  for (int i = 0; i < count; ++i) {
    // With count 10, i = 0, 4 and 8 give three waivers bound to B-OTHER and the other seven are
    // entity waivers without a baseline. The query in BM_GetActiveWaivers names a different
    // baseline, so it meets both kinds.
    store.create({.check_id = "COVERAGE_GAP",
                  .entity_id = "R" + std::to_string(i),
                  .rationale = "accepted for the prototype build",
                  .approved_by = "qa",
                  .expires_at = "2027-01-01T00:00:00+00:00",
                  .scope = i % 4 == 0 ? "baseline" : "entity",
                  .baseline_id = i % 4 == 0
                                     ? std::optional<std::string>("B-OTHER")
                                     : std::nullopt});
  }
}

void BM_GetActiveWaivers(benchmark::State& state) {
  ScratchDir dir;
  const tarven::waiver::WaiverStore store(dir.path() / "waivers",
                                          tarven::util::fixed_clock(NOW));
  fill_waivers(store, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto active = store.get_active_waivers({.baseline_id = "B-20260301-001"});
    benchmark::DoNotOptimize(active);
  }
  // Complexity() fits the growth curve over this N, so it must be the number of waivers on disk.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetActiveWaivers)
    ->RangeMultiplier(10)
    ->Range(10, 1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_CreateWaiver(benchmark::State& state) {
  ScratchDir dir;
  const tarven::waiver::WaiverStore store(dir.path() / "waivers",
                                          tarven::util::fixed_clock(NOW));
  fill_waivers(store, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto waiver = store.create(
        {.check_id = "ORPHAN_FMEA", .rationale = "bench", .approved_by = "qa"});
    // The new file is deleted after each creation so that every iteration starts from the same
    // number of waivers; otherwise the cost would drift with the iteration count. The deletion
    // itself is kept out of the timing.
    state.PauseTiming();
    fs::remove(store.waivers_dir() / (waiver.waiver_id + ".json"));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateWaiver)
    ->RangeMultiplier(10)
    ->Range(10, 1000)
    ->Unit(benchmark::kMillisecond);

void BM_ListCommentsForTarget(benchmark::State& state) {
  ScratchDir dir;
  const tarven::comment::CommentStore store(dir.path() / "comments",
                                            tarven::util::fixed_clock(NOW));
  // Comments are spread over 50 targets, so target "7" matches 1 of 10, 2 of 100 (i = 7 and 57)
  // and 20 of 1000.
  for (int i = 0; i < state.range(0); ++i)
    store.create({.target_type = "violation",
                  .target_id = std::to_string(i % 50),
                  .author = "qa",
                  .body = "Please check the derating of this part again."});
  for (auto _ : state) {
    auto found = store.list_for_target("violation", "7");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ListCommentsForTarget)
    ->RangeMultiplier(10)
    ->Range(10, 1000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
