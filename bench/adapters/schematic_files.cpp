// Throughput of the whole schematic reading, as the gate check does it
// (file read, decoding, reader choice, nets and connections), on the files
// named on the command line: one line per file with its size, the median
// and fastest wall time of RUNS readings and the median in MB/s. A
// schematic in KiCad's own form is counted with every .kicad_sch beside it,
// since its sub-sheets are read from there.
// Usage: bench_schematic_files RUNS FILE...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/connectivity.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS FILE...\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::printf("%-12s %10s %10s %10s %8s %8s  %s\n", "MB", "median_ms",
              "fastest_ms", "MB/s", "nets", "conns", "file (form)");
  for (int a = 2; a < argc; ++a) {
    const std::filesystem::path path = argv[a];
    std::vector<double> ms;
    tarven::adapters::ConnectivityRead read;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      read = tarven::adapters::read_connectivity(path, 50);
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      ms.push_back(took.count());
    }
    double bytes = static_cast<double>(std::filesystem::file_size(path));
    if (read.form == "KiCad schematic") {
      for (const auto& entry :
           std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().extension() == ".kicad_sch" && entry.path() != path)
          bytes += static_cast<double>(entry.file_size());
    }
    const double mb = bytes / 1e6;
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%-12.3f %10.2f %10.2f %10.1f %8zu %8zu  %s (%s)\n", mb, median,
                ms.front(), mb / (median / 1e3), read.netlist.nets.size(),
                read.netlist.connections.size(), path.string().c_str(),
                read.form.c_str());
  }
  return 0;
}
