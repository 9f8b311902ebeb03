#!/usr/bin/env bash
# Reads every real BOM export under ../shared/realworld/bom with parse_bom and
# prints, beside its component count, the count of an independent reading
# (Python's csv module, the designators of the reference column split at
# commas, semicolons and white space) and the rows whose quantity disagrees.
# Then gate-checks each BOM against a generated FMEA that covers every
# designator the independent reading found (openpyxl writes it): a reading
# that gives one component per designator has no COVERAGE_GAP and no
# ORPHAN_FMEA finding. Skips when the shared folder is not there.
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
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export REFS_OUT
for f in "$shared"/realworld/bom/*; do
  REFS_OUT="$work/$(basename "$f").refs"
  IFS=$'\t' read -r components mismatches first last < <("$bench" --count="$f" || true)
  counted=$(/usr/bin/python3 - "$f" <<'PY'
import csv, io, os, re, sys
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
refs = [d for r in rows[i + 1:] if col < len(r)
        for d in re.split(r"[,;\s]+", r[col].strip()) if d]
print(len(refs))
with open(os.environ["REFS_OUT"], "w") as out:
    out.write("\n".join(refs))
PY
)
  printf "%-34s %10s %8s %10s %s\n" "$(basename "$f")" "$components" "$counted" \
    "$mismatches" "$first..$last"
done

tarven="$build/bin/tarven"
[ -x "$tarven" ] || { echo "missing $tarven: findings not checked"; exit 0; }
echo
printf "%-34s %6s %10s %s\n" file score components "findings by check"
for f in "$shared"/realworld/bom/*; do
  name=$(basename "$f")
  project="$work/${name%.*}"
  mkdir -p "$project"
  cp "$f" "$project/bom.${name##*.}"
  printf 'inputs:\n  bom: bom.%s\n  fmea: dfmea.xlsx\n' "${name##*.}" > "$project/.tarven.yml"
  /usr/bin/python3 - "$work/$name.refs" "$project/dfmea.xlsx" <<'PY'
import sys, openpyxl
refs = [r for r in open(sys.argv[1]).read().split("\n") if r]
book = openpyxl.Workbook()
sheet = book.active
sheet.append(["ID", "Item", "Function", "Failure Mode", "Effect", "Severity", "Cause",
              "Occurrence", "Prevention Control", "Detection Control", "Detection", "AP",
              "Linked Components"])
for k, ref in enumerate(refs):
    sheet.append([f"F-{k + 1}", ref, "works", "Open circuit on " + ref, "Loss of function",
                  5, "Solder joint crack", 3, "Reflow profile", "ICT", 3, "L", ref])
book.save(sys.argv[2])
PY
  "$tarven" check "$project" --json "$work/result.json" >/dev/null 2>&1 || true
  /usr/bin/python3 - "$name" "$work/result.json" <<'PY'
import collections, json, sys
name, path = sys.argv[1:3]
try:
    result = json.load(open(path))
except OSError:
    print(f"{name:34s} {'-':>6} {'-':>10} not checked (see tarven check)")
    sys.exit(0)
found = collections.Counter(v["check_id"] for v in result.get("violations", []))
findings = " ".join(f"{k}={v}" for k, v in sorted(found.items())) or "none"
print(f"{name:34s} {result.get('score', '-'):>6} "
      f"{result.get('summary', {}).get('total_components', '-'):>10} {findings}")
PY
  rm -f "$work/result.json"
done
