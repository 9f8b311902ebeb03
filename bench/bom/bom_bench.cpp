// parse_bom on generated BOM exports. Without arguments the program makes
// its own 100,000-line file; run.sh passes one it also times with another
// CSV reader. Extra modes:
//   --write_bom=PATH [--lines=N]   write the generated BOM and exit
//   --bom_file=PATH                benchmark parse_bom on that file
//   --memory_mb=N                  parse a generated N MB BOM once and print
//                                  the peak memory beside the file size
//   --memory_quoted_mb=N           the same for one N MB quoted field
//   --count=PATH                   read that BOM and print its component
//                                  count and rows whose quantity disagrees

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "adapters/bom.h"

namespace {
namespace fs = std::filesystem;
using tarven::adapters::parse_bom;
using tarven::adapters::parse_bom_text;

constexpr const char* HEADER =
    "Reference,Value,Footprint,Part Number,Manufacturer,Description,Qty,"
    "Category\n";

// One line of a realistic export: 8 columns, every third description quoted
// with a comma inside, every tenth with doubled quotes.
void append_line(std::string& out, std::size_t i) {
  static const char* const values[] = {"10k", "100nF",     "4.7uF",
                                       "1k",  "LED_Green", "AP2112K-3.3"};
  static const char* const footprints[] = {"Resistor_SMD:R_0603_1608Metric",
                                           "Capacitor_SMD:C_0402_1005Metric",
                                           "Package_TO_SOT_SMD:SOT-23-5"};
  static const char* const makers[] = {"Yageo", "Murata", "Diodes Incorporated",
                                       "Texas Instruments"};
  const std::string n = std::to_string(i);
  out += "R" + n + ",";
  out += values[i % 6];
  out += ",";
  out += footprints[i % 3];
  out += ",RC0603FR-07" + n + "L,";
  out += makers[i % 4];
  out += ",";
  if (i % 10 == 0)
    out += "\"Thick film \"\"precision\"\" resistor, 1 %\"";
  else if (i % 3 == 0)
    out += "\"Resistor, thick film, " + std::to_string(i % 97) + " %\"";
  else
    out += "MLCC X7R 16 V part " + n;
  out += "," + std::to_string(1 + i % 9) + ",Resistor\n";
}

std::string make_bom(std::size_t lines) {
  std::string text = HEADER;
  text.reserve(lines * 110);
  for (std::size_t i = 0; i < lines; ++i) append_line(text, i);
  return text;
}

// Writes in chunks so that the writer's own memory stays small.
void write_bom(const fs::path& path, std::size_t target_bytes,
               std::size_t lines) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk = HEADER;
  std::size_t written = 0;
  for (std::size_t i = 0; lines ? i < lines : written < target_bytes; ++i) {
    append_line(chunk, i);
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      written += chunk.size();
      chunk.clear();
    }
  }
  out << chunk;
}

std::string& bom_file() {
  static std::string path;
  return path;
}

void BM_ParseBom(benchmark::State& state) {
  const fs::path path = bom_file();
  const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
  std::size_t components = 0;
  for (auto _ : state) {
    auto rows = parse_bom(path);
    components = rows.size();
    benchmark::DoNotOptimize(rows);
    // Freeing the list is not part of reading it.
    state.PauseTiming();
    { const auto freed = std::move(rows); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["components"] = static_cast<double>(components);
}
// Large texts are read on several threads: wall-clock time is what counts.
BENCHMARK(BM_ParseBom)->Unit(benchmark::kMillisecond)->UseRealTime();

// What reading costs before and after the rows: the file's bytes read and
// decoded into text, and the components built from cells already split,
// each field copied into its string as parse_bom does. Together they are
// the floor under BM_ParseBom on the same file.
void BM_ReadBomText(benchmark::State& state) {
  const fs::path path = bom_file();
  for (auto _ : state)
    benchmark::DoNotOptimize(tarven::adapters::read_bom_text(path));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_ReadBomText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildComponents(benchmark::State& state) {
  using tarven::models::Component;
  const std::vector<Component> cells = parse_bom(bom_file());
  for (auto _ : state) {
    std::vector<Component> built;
    built.reserve(cells.size() + cells.size() / 16);
    for (const Component& from : cells) {
      Component& to = built.emplace_back();
      for (auto member :
           {&Component::reference, &Component::value, &Component::footprint,
            &Component::part_number, &Component::manufacturer,
            &Component::description, &Component::category, &Component::id})
        (to.*member).assign(std::string_view(from.*member));
      for (const auto& [key, value] : from.extra_fields)
        to.extra_fields[key].assign(value);
    }
    benchmark::DoNotOptimize(built);
    state.PauseTiming();
    { const auto freed = std::move(built); }
    state.ResumeTiming();
  }
  state.counters["components"] = static_cast<double>(cells.size());
}
BENCHMARK(BM_BuildComponents)->Unit(benchmark::kMillisecond)->UseRealTime();

// Text already in memory, at growing sizes: the time per line stays flat.
void BM_ParseBomText(benchmark::State& state) {
  const std::string text = make_bom(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto rows = parse_bom_text(text);
    benchmark::DoNotOptimize(rows);
    state.PauseTiming();
    { const auto freed = std::move(rows); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseBomText)
    ->Unit(benchmark::kMillisecond)
    ->RangeMultiplier(4)
    ->Range(25'000, 400'000)
    ->Complexity(benchmark::oN)
    ->UseRealTime();

// One 50 MB quoted field full of doubled quotes and line breaks.
void BM_ParseBomHugeQuotedField(benchmark::State& state) {
  std::string text = "Reference,Description\nR1,\"";
  const std::size_t target = 50u << 20;
  while (text.size() < target) text += "line with \"\"quotes\"\", commas\n";
  text += "\"\n";
  for (auto _ : state) benchmark::DoNotOptimize(parse_bom_text(text));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseBomHugeQuotedField)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One record whose quoted description fills the file.
void write_quoted_field(const fs::path& path, std::size_t target_bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "Reference,Description\nR1,\"";
  std::string chunk;
  while (chunk.size() < (1u << 20))
    chunk += "line with \"\"quotes\"\", commas\n";
  for (std::size_t written = 0; written < target_bytes; written += chunk.size())
    out << chunk;
  out << "\"\n";
}

int measure_memory(std::size_t megabytes, bool quoted) {
  const fs::path path =
      fs::temp_directory_path() /
      ("tarven-bench-bom-" + std::to_string(::getpid()) + ".csv");
  if (quoted)
    write_quoted_field(path, megabytes << 20);
  else
    write_bom(path, megabytes << 20, 0);
  const double file_mb = static_cast<double>(fs::file_size(path)) / (1 << 20);
  const long before = peak_rss_kb();
  const auto rows = parse_bom(path);
  const long after = peak_rss_kb();
  fs::remove(path);
  std::printf(
      "memory: %.0f MB %s, %zu components, peak %.0f MB (%.1fx the file; "
      "%.0f MB before parsing)\n",
      file_mb, quoted ? "quoted field" : "BOM", rows.size(), after / 1024.0,
      after / 1024.0 / file_mb, before / 1024.0);
  return 0;
}

// One line for realworld.sh: components, mismatching rows, the first and
// last reference; or the error.
int count_components(const fs::path& path) {
  try {
    const auto read = tarven::adapters::read_bom(path);
    const auto& components = read.components;
    std::printf("%zu\t%zu\t%s\t%s\n", components.size(),
                read.quantity_mismatches.size(),
                components.empty() ? "" : components.front().reference.c_str(),
                components.empty() ? "" : components.back().reference.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::printf("error\t%s\n", e.what());
    return 1;
  }
}

std::string_view option(std::string_view arg, std::string_view name) {
  if (arg.starts_with(name) && arg.size() > name.size() &&
      arg[name.size()] == '=')
    return arg.substr(name.size() + 1);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_path;
  std::size_t lines = 100'000;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (auto v = option(arg, "--write_bom"); !v.empty()) {
      write_path = v;
    } else if (auto v = option(arg, "--lines"); !v.empty()) {
      lines = std::stoul(std::string(v));
    } else if (auto v = option(arg, "--bom_file"); !v.empty()) {
      bom_file() = v;
    } else if (auto v = option(arg, "--count"); !v.empty()) {
      return count_components(fs::path(v));
    } else if (auto v = option(arg, "--memory_mb"); !v.empty()) {
      return measure_memory(std::stoul(std::string(v)), false);
    } else if (auto v = option(arg, "--memory_quoted_mb"); !v.empty()) {
      return measure_memory(std::stoul(std::string(v)), true);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!write_path.empty()) {
    write_bom(write_path, 0, lines);
    return 0;
  }
  fs::path generated;
  if (bom_file().empty()) {
    generated = fs::temp_directory_path() /
                ("tarven-bench-bom-" + std::to_string(::getpid()) + ".csv");
    write_bom(generated, 0, lines);
    bom_file() = generated.string();
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!generated.empty()) fs::remove(generated);
  return 0;
}
