#!/usr/bin/env bash
# Prints how the schematic reading agrees with the board of each real KiCad
# project in the shared folder (pairs of references and whole nets).
# Skips when the shared folder is not there.
# Usage: bench/adapters/kicad_agreement.sh [BUILD_DIR] [--diff PROJECT]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
shift || true
projects=""
for shared in "${TARVEN_SHARED:-}" "$repo/../shared" "$repo/../../shared"; do
  if [ -n "$shared" ] && [ -d "$shared/realworld/kicad" ]; then
    projects="$shared/realworld/kicad"
    break
  fi
done
if [ -z "$projects" ]; then
  echo "skipped: no ../shared/realworld/kicad beside the checkout"
  exit 0
fi
exec "$build/bench/bench_kicad_agreement" "$projects" "$@"
