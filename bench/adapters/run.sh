#!/usr/bin/env bash
# Runs the adapter benchmarks and the side-by-side comparisons of parse_fmea
# with `unzip -p` (inflating the same sheet XML to /dev/null) and with
# openpyxl iterating the same sheet read-only with cached values.
# Usage: bench/adapters/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
bench="$build/bench/bench_adapters"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
book="$work/fmea_20000.xlsx"

"$bench" --write-fmea "$book" 20000

best_unzip=1e9
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  unzip -p "$book" xl/worksheets/sheet1.xml > /dev/null
  end=$(date +%s%N)
  best_unzip=$(awk -v a="$best_unzip" -v b="$(( end - start ))" 'BEGIN { b /= 1e9; print (b < a ? b : a) }')
done
read -r ours items < <("$bench" --time-fmea "$book" 5)
read -r peer rows < <(/usr/bin/python3 "$here/openpyxl_peer.py" "$book" 3)
read -r rss_before rss_peak sheet_bytes _ < <("$bench" --memory-fmea "$book")

awk -v ours="$ours" -v unz="$best_unzip" -v peer="$peer" -v items="$items" -v rows="$rows" \
    -v before="$rss_before" -v peak="$rss_peak" -v sheet="$sheet_bytes" 'BEGIN {
  printf "parse_fmea, 20000 rows (%d items): %.1f ms\n", items, ours * 1000
  printf "unzip -p of the sheet XML (%.1f MB):  %.1f ms   parse_fmea / unzip = %.2fx (goal <= 3)\n", sheet / 1e6, unz * 1000, ours / unz
  printf "openpyxl read-only (%d rows):     %.1f ms   openpyxl / parse_fmea = %.1fx (goal >= 30)\n", rows, peer * 1000, peer / ours
  printf "peak memory added by parse_fmea:   %.1f MB   = %.2fx the sheet XML (goal <= 8); peak RSS %.1f MB\n", (peak - before) / 1024, (peak - before) * 1024 / sheet, peak / 1024
}'

"$bench" --benchmark_filter='Netlist' --benchmark_counters_tabular=true
