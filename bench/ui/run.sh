#!/usr/bin/env bash
# How the UI copes with a large result: builds the server, the UI and the
# generator, then runs the triage part of the browser run (ui/e2e/triage.mjs)
# on a generated project of 2,000 parts and about 14,000 findings. It prints
# the times measured in the page: the verdict and the findings after the
# server's answer, opening the Findings tab, each keystroke in Search, a sort.
#   bench/ui/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake --build "$build" --target tarven bench_ui_gen >/dev/null
(cd ui && npm run build >/dev/null)
TARVEN_E2E_ONLY=triage TARVEN_BIN="$build/bin/tarven" TARVEN_FINDINGS_GEN="$build/bench/bench_ui_gen" \
  exec ui/e2e/run.sh
