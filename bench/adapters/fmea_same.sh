#!/usr/bin/env bash
# Reads the same workbooks with two builds of bench_xlsx_dump and compares
# everything they make of them: items, "Not checked" notes, cells, bounds and
# failure messages. The workbooks: every .xlsx of the tests, the examples and
# the fuzz corpus, the shared fixtures and real-world files when present, the
# generated benchmark workbooks (20,000 rows, and the check projects' 2,000
# and 20,000), and damaged copies of the 20,000-row one
# (damaged_workbooks.py). Prints one line per differing file and exits 1
# when any differs.
# Usage: bench/adapters/fmea_same.sh BEFORE_BUILD AFTER_BUILD
#   (BEFORE_DUMP / AFTER_DUMP name the dump programs directly when a build
#   dir lacks bench_xlsx_dump)
set -euo pipefail
cd "$(dirname "$0")/../.."
before="${BEFORE_DUMP:-$1/bench/bench_xlsx_dump}"
after="${AFTER_DUMP:-$2/bench/bench_xlsx_dump}"
gen="${2}/bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$gen/bench_adapters" --write-fmea "$work/fmea_20000.xlsx" 20000
for n in 2000 20000; do
  "$gen/bench_check_gen" "$work/p$n" "$n" >/dev/null
done
/usr/bin/python3 bench/adapters/damaged_workbooks.py "$work/fmea_20000.xlsx" "$work/damaged"

mapfile -t books < <(
  {
    find tests examples fuzz/corpus/xlsx -type f \( -name '*.xlsx' -o -path '*corpus/xlsx/*' \)
    for dir in ../shared/fixtures/xlsx ../shared/realworld/fmea; do
      [ -d "$dir" ] && find "$dir" -name '*.xlsx'
    done
    echo "$work/fmea_20000.xlsx"
    echo "$work/p2000/dfmea.xlsx"
    echo "$work/p20000/dfmea.xlsx"
    find "$work/damaged" -name '*.xlsx'
  } | sort -u)

differ=0
for book in "${books[@]}"; do
  "$before" "$book" > "$work/before.txt" 2>&1 || true
  "$after" "$book" > "$work/after.txt" 2>&1 || true
  if ! cmp -s "$work/before.txt" "$work/after.txt"; then
    echo "differs: $book ($(diff "$work/before.txt" "$work/after.txt" | grep -c '^[<>]') lines)"
    differ=1
  fi
done
echo "${#books[@]} workbooks read by both builds; $([ $differ = 0 ] && echo "all the same" || echo "some differ")"
exit $differ
