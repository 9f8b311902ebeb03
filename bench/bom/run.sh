#!/usr/bin/env bash
# Times parse_bom against Python's csv.DictReader reading the same file
# in-process, on a generated 100,000-line BOM and on the 20,000-line BOM of
# the generated check project (bench_check_gen, when built), and prints both
# figures, the ratio and the throughput, beside the floor under parse_bom:
# the file read and decoded, and the same components built from cells
# already split. Then scaling and the peak memory of a 200 MB BOM and of a
# 50 MB quoted field.
# Usage: bench/bom/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
bench="$build/bench/bench_bom"
if [ ! -x "$bench" ]; then
  echo "missing $bench: build the target bench_bom first" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Best of the repetitions of one benchmark on a file, in ms: on a shared
# machine the fastest run is the one least disturbed by other work, as
# timeit takes it on the Python side.
best_ms() {  # file benchmark
  "$bench" --bom_file="$1" --benchmark_filter="^$2/" \
    --benchmark_repetitions=7 \
    --benchmark_format=json --benchmark_out="$work/cpp.json" \
    --benchmark_out_format=json >/dev/null
  /usr/bin/python3 - "$work/cpp.json" <<'PY'
import json, sys
runs = [r for r in json.load(open(sys.argv[1]))["benchmarks"]
        if r.get("run_type") == "iteration"]
unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[runs[0]["time_unit"]]
print(min(r["real_time"] for r in runs) * unit)
PY
}

compare() {  # file label goal
  local bom=$1 size cpp_ms read_ms build_ms py_ms
  size=$(stat -c %s "$bom")
  echo "running parse_bom, the floor and csv.DictReader on $2 ..."
  cpp_ms=$(best_ms "$bom" BM_ParseBom)
  read_ms=$(best_ms "$bom" BM_ReadBomText)
  build_ms=$(best_ms "$bom" BM_BuildComponents)
  py_ms=$(/usr/bin/python3 - "$bom" <<'PY'
import csv, sys, time
times = []
for _ in range(7):
    start = time.perf_counter()
    with open(sys.argv[1], newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    times.append(time.perf_counter() - start)
print(min(times) * 1000)
PY
)
  /usr/bin/python3 - "$cpp_ms" "$read_ms" "$build_ms" "$py_ms" "$size" "$2" "$3" <<'PY'
import sys
cpp, read, build, py = map(float, sys.argv[1:5])
size, label, goal = int(sys.argv[5]), sys.argv[6], sys.argv[7]
mb = size / 2**20
print(f"file: {label}, {mb:.1f} MB")
print(f"parse_bom (best of 7):      {cpp:8.2f} ms  ({mb / (cpp / 1000):7.0f} MB/s)")
print(f"  floor: text read + decoded {read:6.2f} ms, components built from "
      f"split cells {build:6.2f} ms; parse_bom is {cpp / (read + build):.2f}x the floor")
print(f"csv.DictReader (best of 7): {py:8.2f} ms  ({mb / (py / 1000):7.0f} MB/s)")
print(f"ratio: {py / cpp:.1f}x faster (goal: at least {goal}x); "
      f"the floor alone would be {py / (read + build):.1f}x")
PY
  echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
}

echo "generating a 100,000-line BOM ..."
"$bench" --write_bom="$work/bom.csv" --lines=100000
compare "$work/bom.csv" "100,000 lines, 8 columns" 20

if [ -x "$build/bench/bench_check_gen" ]; then
  "$build/bench/bench_check_gen" "$work/p20000" 20000 >/dev/null
  compare "$work/p20000/bom.csv" "the 20,000-line BOM of bench_check_gen" 30
else
  echo "skipped the 20,000-line BOM: build bench_check_gen for it"
fi

echo "scaling and a 50 MB quoted field:"
"$bench" --benchmark_filter='BM_ParseBomText|BM_ParseBomHugeQuotedField' \
  --benchmark_min_time=0.2
"$bench" --memory_mb=200
"$bench" --memory_quoted_mb=50
