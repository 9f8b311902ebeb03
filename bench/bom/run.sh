#!/usr/bin/env bash
# Times parse_bom on a generated 100,000-line BOM against Python's
# csv.DictReader reading the same file in-process, and prints both figures,
# the ratio and the throughput; then the peak memory of a 200 MB BOM and of
# a 50 MB quoted field.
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
bom="$work/bom.csv"

echo "generating a 100,000-line BOM ..."
"$bench" --write_bom="$bom" --lines=100000
size=$(stat -c %s "$bom")

echo "running parse_bom ..."
"$bench" --bom_file="$bom" --benchmark_filter='^BM_ParseBom/' \
  --benchmark_repetitions=7 \
  --benchmark_format=json --benchmark_out="$work/cpp.json" \
  --benchmark_out_format=json >/dev/null
# Best of the repetitions on both sides, as timeit does: on a shared machine
# the fastest run is the one least disturbed by other work.
cpp_ms=$(/usr/bin/python3 - "$work/cpp.json" <<'PY'
import json, sys
runs = [r for r in json.load(open(sys.argv[1]))["benchmarks"]
        if r.get("run_type") == "iteration"]
unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[runs[0]["time_unit"]]
print(min(r["real_time"] for r in runs) * unit)
PY
)

echo "running csv.DictReader ..."
py_ms=$(/usr/bin/python3 - "$bom" <<'PY'
import csv, sys, time
times = []
for _ in range(7):
    start = time.perf_counter()
    with open(sys.argv[1], newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    times.append(time.perf_counter() - start)
assert len(rows) == 100000
print(min(times) * 1000)
PY
)

/usr/bin/python3 - "$cpp_ms" "$py_ms" "$size" <<'PY'
import sys
cpp, py, size = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
mb = size / 2**20
print(f"file: 100,000 lines, 8 columns, {mb:.1f} MB")
print(f"parse_bom (best of 7):      {cpp:8.2f} ms  ({mb / (cpp / 1000):7.0f} MB/s)")
print(f"csv.DictReader (best of 7): {py:8.2f} ms  ({mb / (py / 1000):7.0f} MB/s)")
print(f"ratio: {py / cpp:.1f}x faster (goal: at least 20x)")
PY
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"

echo "scaling and a 50 MB quoted field:"
"$bench" --benchmark_filter='BM_ParseBomText|BM_ParseBomHugeQuotedField' \
  --benchmark_min_time=0.2
"$bench" --memory_mb=200
"$bench" --memory_quoted_mb=50
