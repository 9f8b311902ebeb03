#!/usr/bin/env bash
# Start-up of the command line, two builds side by side: `tarven --version`
# and `tarven check` of examples/demo-project and of a generated project of
# 100 components (bench_check_gen), each check once with runs on record and
# once as a project's first run (a fresh .tarven/, as in a clean CI checkout).
# Wall and CPU time are medians; the builds alternate run by run. Also prints
# the shared libraries and relocations the dynamic loader handles for each.
# With eatmydata installed the generated project is also checked with fsync
# made a no-op, to show what the syncs of filing take.
#   bench/startup/run.sh BEFORE_BUILD_DIR [AFTER_BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
before="${1:?usage: bench/startup/run.sh BEFORE_BUILD_DIR [AFTER_BUILD_DIR] [RUNS]}"
after="${2:-build}"
runs="${3:-20}"
cmake --build "$after" --target tarven bench_check_gen >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$after/bench/bench_check_gen" "$work/generated-100" 100 >/dev/null
/usr/bin/python3 bench/startup/startup.py "$before/bin/tarven" "$after/bin/tarven" "$runs" \
  examples/demo-project "$work/generated-100"
