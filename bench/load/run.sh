#!/usr/bin/env bash
# 8 concurrent clients x 200 mixed requests against one `tarven serve`, beside
# 33 clients that trickle their request heads; see
# load.py. Usage: bench/load/run.sh [BUILD_DIR]   (default: build)
# Environment: CLIENTS, REQUESTS, SLOW, SLOW_INTERVAL.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
for exe in "$build/bin/tarven" "$build/tests/state_probe"; do
  [ -x "$exe" ] || { echo "missing $exe: build the targets tarven and state_probe first" >&2; exit 1; }
done
exec /usr/bin/env python3 bench/load/load.py "$build/bin/tarven" "$build/tests/state_probe" \
  tests/fixtures/shared/xlsx/fmea_basic_en.xlsx
