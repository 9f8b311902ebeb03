#!/usr/bin/env bash
# Whole-process `tarven check` on findings-heavy generated projects (most
# connections not covered by an FMEA effect chain, as on a board whose FMEA
# is young), side by side in one run with:
#   - the input floor: cat of the three inputs, unzip -p of the workbook and
#     SHA-256 of all three (openssl dgst);
#   - Python reading the same three inputs the plain way: csv.DictReader,
#     openpyxl read-only with cached values, a regular-expression scan of
#     the schematic's symbols, pins and labels (no pairing);
#   - peak memory against the size of the inputs plus the artifact filed.
# 2,000 parts on nets of 8 give about 14,000 findings; 20,000 parts on nets
# of 3 about 40,000. Wall times are medians of 5 (tarven, floor) or the best
# of 3 (Python); peak memory is the maximum resident set.
#   bench/check/findings_run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
py=/usr/bin/python3
# A prepared build without its build tree (a "before" build kept for
# comparing) is taken as it is.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target tarven bench_ui_gen >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. bench/check/timing.sh
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

python_read() {  # dir: best of 3 wall seconds reading the three inputs
  $py - "$1" <<'PY'
import csv, re, sys, time
import openpyxl
d = sys.argv[1]
PIN = re.compile(r'\(pin "([^"]*)" \(at (-?[\d.]+) (-?[\d.]+)')
REF = re.compile(r'\(property "Reference" "([^"]*)"')
LABEL = re.compile(r'\((?:label|global_label|hierarchical_label) "([^"]*)"[^()]*\(at (-?[\d.]+) (-?[\d.]+)')
best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    with open(f"{d}/bom.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    book = openpyxl.load_workbook(f"{d}/dfmea.xlsx", read_only=True, data_only=True)
    fmea = [r for r in book.active.iter_rows(values_only=True)]
    book.close()
    with open(f"{d}/board.kicad_sch", encoding="utf-8") as f:
        text = f.read()
    found = (REF.findall(text), PIN.findall(text), LABEL.findall(text))
    best = min(best, time.perf_counter() - start)
print(f"{best:.3f}")
PY
}

printf "%-7s %9s %8s %9s %8s %9s %7s %9s %9s %7s %9s %9s\n" parts findings art_MiB \
  check_s floor_s x_floor python_s faster peak_MiB in+art x_size
for size in "2000 8" "20000 3"; do
  read -r n s <<<"$size"
  dir="$work/p$n"
  "$build/bench/bench_ui_gen" "$dir" "$n" "$s"
  check_t=$(wall_of sh -c "rm -rf '$dir/.tarven'; '$build/bin/tarven' check '$dir' --color never")
  rm -rf "$dir/.tarven"
  /usr/bin/time -f "%M" -o "$work/m" "$build/bin/tarven" check "$dir" --color never >/dev/null 2>&1 || true
  peak_kib=$(tail -n 1 "$work/m")
  artifact=$(ls "$dir"/.tarven/runs/*.json)
  findings=$(grep -c '"finding_key"' "$artifact")
  art_b=$(stat -c %s "$artifact")
  in_b=$(( $(stat -c %s "$dir/bom.csv") + $(stat -c %s "$dir/dfmea.xlsx") + $(stat -c %s "$dir/board.kicad_sch") ))
  floor_t=$(wall_of sh -c "cat '$dir/bom.csv' '$dir/dfmea.xlsx' '$dir/board.kicad_sch' >/dev/null; unzip -p '$dir/dfmea.xlsx' >/dev/null; openssl dgst -sha256 '$dir/bom.csv' '$dir/dfmea.xlsx' '$dir/board.kicad_sch' >/dev/null")
  py_t=$(python_read "$dir")
  peak_b=$(( peak_kib * 1024 ))
  printf "%-7s %9s %8s %9s %8s %9s %7s %9s %9s %7s %9s %9s\n" "$n" "$findings" "$(mib "$art_b")" \
    "$check_t" "$floor_t" "$(ratio "$check_t" "$floor_t")" "$py_t" "$(ratio "$py_t" "$check_t")" \
    "$(mib "$peak_b")" "$(mib $(( in_b + art_b )))" "$(ratio "$peak_b" $(( in_b + art_b )))"
done
echo "x_floor: check / floor (target <= 3); faster: Python / check (target >= 25 at 2,000);"
echo "x_size: peak / (inputs + artifact) (target <= 3). Load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
