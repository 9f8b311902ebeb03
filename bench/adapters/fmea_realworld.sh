#!/usr/bin/env bash
# Checks every real FMEA workbook under ../shared/realworld/fmea with
# `tarven check`, as found and with the mapping its layout needs, and prints
# the rows read beside the rows an independent reading counts (openpyxl: the
# rows below the header whose failure-mode cell, merged ranges included,
# holds text), the FMEA findings and the "Not checked" lines.
# Skips when the shared folder is not there.
# Usage: bench/adapters/fmea_realworld.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
tarven="$build/bin/tarven"
shared=""
for candidate in ../shared ../../shared; do
  if [ -d "$candidate/realworld/fmea" ]; then shared="$candidate/realworld/fmea"; break; fi
done
if [ -z "$shared" ]; then
  echo "skipped: no ../shared/realworld/fmea"
  exit 0
fi
if [ ! -x "$tarven" ]; then
  echo "missing $tarven: build the target tarven first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

counted() {  # file header_row failure_mode_column
  /usr/bin/python3 - "$@" <<'PY' 2>/dev/null
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], data_only=True)
sheet = book.active
header, column = int(sys.argv[2]), openpyxl.utils.column_index_from_string(sys.argv[3])
value = {}
for r in sheet.merged_cells.ranges:
    top = sheet.cell(r.min_row, r.min_col).value
    for row in range(r.min_row, r.max_row + 1):
        for col in range(r.min_col, r.max_col + 1):
            value[(row, col)] = top
rows = 0
for row in range(header + 1, sheet.max_row + 1):
    own = [c.value for c in sheet[row] if c.value not in (None, "")]
    mode = value.get((row, column), sheet.cell(row, column).value)
    if own and mode not in (None, "") and str(mode).strip():
        rows += 1
print(rows)
PY
}

check() {  # label file header_row failure_mode_column extra-yaml
  local dir="$work/$1"
  mkdir -p "$dir"
  cp "$shared/$2" "$dir/dfmea.xlsx"
  printf 'Reference,Value\nX1,placeholder\n' > "$dir/bom.csv"
  printf 'inputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n%b' "$5" > "$dir/.tarven.yml"
  "$tarven" check --color never --json "$dir/out.json" "$dir" > "$dir/console.txt" 2>&1 || true
  local people
  people=$(counted "$shared/$2" "$3" "$4")
  if [ -f "$dir/out.json" ]; then
    /usr/bin/python3 - "$dir/out.json" "$1" "$people" <<'PY'
import collections, json, sys
artifact = json.load(open(sys.argv[1]))
found = collections.Counter(v["check_id"] for v in artifact["violations"]
                            if v["check_id"] not in ("COVERAGE_GAP", "ORPHAN_FMEA"))
shown = ", ".join(f"{k} {n}" for k, n in found.items()) or "none"
print(f"{sys.argv[2]:<22} {artifact['summary']['total_fmea_rows']:>5} {sys.argv[3]:>8}  {shown}")
PY
    sed -n '/^Not checked:/,/^$/p' "$dir/console.txt" | grep -v "CONNECTIVITY_GAP\|Not checked\|^ *$" | sed 's/^/    /' || true
  else
    printf "%-22s %5s %8s  refused: %s\n" "$1" "-" "$people" \
      "$(sed -n 's/.*Error parsing worksheet: //p' "$dir/console.txt" | cut -c1-150)"
  fi
}

printf "%-22s %5s %8s  %s\n" workbook read counted "FMEA findings / message"
check asm-as-found ASM-001_Design_FMEA.xlsx 1 C ""
check asm-mapped ASM-001_Design_FMEA.xlsx 1 C \
  "  fmea_columns:\n    occurrence: Ocuurance\n    detection_control: Controls\n"
check pvd-as-found PVD_FMEA.xlsx 2 F ""
check pvd-mapped PVD_FMEA.xlsx 2 F \
  "  fmea_columns:\n    item: 設計製程項目 (Process Design)\n    severity: 嚴重度(S)\n    occurrence: 發生度(O)\n    detection: 偵測度(D)\n    failure_cause: 失效可能原因 (Potential reasons)\n    failure_effect: 失效可能後果 (Failure Causes Potential Serious results)\n    detection_control: 現有控制方法 (Current Process Inspection)\n"
check trobolit-as-found Trobolit_FMEA.xlsx 13 D ""
check trobolit-mapped Trobolit_FMEA.xlsx 13 D \
  "  fmea_header_row: 13\n  fmea_columns:\n    item: Device\n    failure_mode: Type of Failiure\n    occurrence: Probability\n"
check yaanst-as-found yaanst_FMEA.xlsx 1 C ""
