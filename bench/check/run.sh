#!/usr/bin/env bash
# Whole-process `tarven check` on generated projects of 100, 2,000 and 20,000
# components, beside the floor of reading, inflating and hashing the same
# input files (cat, unzip -p, openssl dgst -sha256). Prints wall time and
# peak memory of each, and the growth from 2,000 to 20,000.
#   bench/check/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake --build "$build" --target tarven bench_check_gen >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

wall_of() {  # wall seconds of the command, median of 3
  for _ in 1 2 3; do
    /usr/bin/time -f "%e" -o "$work/t" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$work/t"
  done | median
}

printf "%-8s %10s %10s %10s %8s\n" "size" "check_s" "peak_MiB" "floor_s" "ratio"
declare -A check_time
for n in 100 2000 20000; do
  dir="$work/p$n"
  "$build/bench/bench_check_gen" "$dir" "$n"
  rm -rf "$dir/.tarven"
  t=$(wall_of "$build/bin/tarven" check "$dir" --color never)
  /usr/bin/time -f "%M" -o "$work/m" "$build/bin/tarven" check "$dir" --color never >/dev/null 2>&1 || true
  mem=$(( $(tail -n 1 "$work/m") / 1024 ))
  floor=$(wall_of sh -c "cat '$dir/bom.csv' '$dir/board.kicad_sch' >/dev/null; unzip -p '$dir/dfmea.xlsx' >/dev/null; openssl dgst -sha256 '$dir/bom.csv' '$dir/dfmea.xlsx' '$dir/board.kicad_sch' >/dev/null")
  ratio=$(awk -v a="$t" -v b="$floor" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }')
  printf "%-8s %10s %10s %10s %8s\n" "$n" "$t" "$mem" "$floor" "$ratio"
  check_time[$n]=$t
done
awk -v a="${check_time[2000]}" -v b="${check_time[20000]}" \
  'BEGIN { if (a > 0) printf "growth 2,000 -> 20,000 components: %.1fx\n", b / a }'
