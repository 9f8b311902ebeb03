#!/usr/bin/env bash
# Reads every real BOM export under ../shared/realworld/bom with parse_bom and
# prints, beside its component count, the count of an independent reading
# (Python's csv module, the designators of the reference column split at
# commas, semicolons and white space) and the rows whose quantity disagrees.
# Skips when the shared folder is not there.
# Usage: bench/bom/realworld.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
bench="$build/bench/bench_bom"
shared=""
for candidate in ../shared ../../shared; do
  if [ -d "$candidate/realworld/bom" ]; then shared="$candidate"; break; fi
done
if [ -z "$shared" ]; then
  echo "skipped: no ../shared/realworld/bom"
  exit 0
fi
if [ ! -x "$bench" ]; then
  echo "missing $bench: build the target bench_bom first" >&2
  exit 1
fi
printf "%-34s %10s %8s %10s %s\n" file components counted mismatches "first..last"
for f in "$shared"/realworld/bom/*; do
  IFS=$'\t' read -r components mismatches first last < <("$bench" --count="$f" || true)
  counted=$(/usr/bin/python3 - "$f" <<'PY'
import csv, io, re, sys
raw = open(sys.argv[1], "rb").read()
if raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
    text = raw.decode("utf-16")
else:
    try:
        text = raw.decode("utf-8-sig")
    except UnicodeDecodeError:
        text = raw.decode("latin-1")
names = {"reference", "ref", "refs", "refdes", "ref des", "references",
         "reference(s)", "designator", "designators"}
best = None
for sep in ",;\t":
    rows = list(csv.reader(io.StringIO(text), delimiter=sep))
    for i, row in enumerate(rows[:20]):
        cells = [c.strip().lower() for c in row]
        if any(c in names for c in cells):
            if best is None or len(row) > len(best[1][best[0]]):
                best = (i, rows, [k for k, c in enumerate(cells) if c in names][0])
            break
i, rows, col = best
print(sum(len([d for d in re.split(r"[,;\s]+", r[col].strip()) if d])
          for r in rows[i + 1:] if col < len(r)))
PY
)
  printf "%-34s %10s %8s %10s %s\n" "$(basename "$f")" "$components" "$counted" \
    "$mismatches" "$first..$last"
done
