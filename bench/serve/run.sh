#!/usr/bin/env bash
# Read-only requests (history, run, audit, health) beside checks of a
# findings-heavy project, and the server's memory after them; see
# readers.py. Usage: bench/serve/run.sh [BUILD_DIR] [COMPONENTS] [CHECKS]
# (defaults: build, 20000, 10). Needs the targets tarven and bench_ui_gen.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
components="${2:-20000}"
checks="${3:-10}"
for exe in "$build/bin/tarven" "$build/bench/bench_ui_gen"; do
  [ -x "$exe" ] || { echo "missing $exe: build the benchmarks first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_ui_gen" "$work/project" "$components" >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 bench/serve/readers.py "$build/bin/tarven" "$work/project" "$checks" 4
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The memory figure: a new server, the same checks without readers.
/usr/bin/python3 bench/serve/readers.py "$build/bin/tarven" "$work/project" "$checks" 0
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
