#!/usr/bin/env bash
# End-to-end review scenario in a real browser: starts the built `tarven serve`
# on a free loopback port with a temporary copy of the demo project, drives
# headless Chromium through the whole review, saves screenshots of each main
# view into ui/e2e/artifacts/ and stops the server. Then the triage run
# (triage.mjs) works a generated project of thousands of findings and prints
# its timings. Builds nothing itself.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
ui="$(dirname "$here")"
repo="$(dirname "$ui")"
bin="${TARVEN_BIN:-$repo/build/bin/tarven}"
gen="${TARVEN_FINDINGS_GEN:-$(dirname "$bin")/../bench/bench_ui_gen}"
demo="${TARVEN_DEMO_PROJECT:-$repo/examples/demo-project}"
chromium="${CHROMIUM:-/usr/bin/chromium}"

skip() {
  echo "ui e2e: skipped, $1"
  exit 0
}
fail() {
  echo "ui e2e: $1" >&2
  exit 1
}

# Until the server and the demo project exist, say why and let CI go on.
[ -x "$bin" ] || skip "$bin has not been built"
# An older binary answers any --help with its general usage, so look for the option.
serve_help="$("$bin" serve --help 2>&1 || true)"
case "$serve_help" in *--port*) ;; *) skip "$bin has no serve command" ;; esac
[ -d "$demo" ] || skip "$demo does not exist"

[ -f "$ui/dist/index.html" ] || fail "ui/dist/index.html is missing: build the UI first (npm run build in ui/)"
[ -x "$chromium" ] || fail "$chromium is missing: install Debian's chromium (scripts/bootstrap does)"
[ -d "$ui/node_modules/playwright-core" ] || fail "playwright-core is not installed: run npm ci in ui/"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cp -a "$demo" "$work/demo-project"
rm -rf "$work/demo-project/.tarven"
port="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});')"

TARVEN_STATIC_DIR="$ui/dist" "$bin" serve --port "$port" >"$work/server.log" 2>&1 &
server_pid=$!

base="http://127.0.0.1:$port"
for _ in $(seq 1 100); do
  if node -e 'fetch(process.argv[1]).then(r=>process.exit(r.ok?0:1),()=>process.exit(1))' "$base/gate/health"; then
    break
  fi
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; fail "the server exited before answering"; }
  sleep 0.2
done
node -e 'fetch(process.argv[1]).then(r=>process.exit(r.ok?0:1),()=>process.exit(1))' "$base/gate/health" ||
  { cat "$work/server.log" >&2; fail "no answer from $base/gate/health within 20 s"; }

mkdir -p "$here/artifacts"
status=0
# TARVEN_E2E_ONLY=triage runs the triage part alone (bench/ui/run.sh does).
if [ "${TARVEN_E2E_ONLY:-}" != triage ]; then
  node "$here/scenario.mjs" --base "$base" --project "$work/demo-project" \
    --old-revision "$demo" --new-revision "${TARVEN_REVISION_C:-$repo/examples/demo-project-rev-c}" \
    --artifacts "$here/artifacts" --chromium "$chromium" || status=$?
fi
if [ -x "$gen" ]; then
  "$gen" "$work/findings-heavy" 2000
  cp -a "$demo" "$work/demo-triage"
  rm -rf "$work/demo-triage/.tarven"
  node "$here/triage.mjs" --base "$base" --project "$work/findings-heavy" --demo "$work/demo-triage" \
    --artifacts "$here/artifacts" --chromium "$chromium" || status=$?
else
  echo "ui e2e: triage run skipped, $gen has not been built"
fi
if [ "$status" -ne 0 ]; then
  echo "ui e2e: server log follows" >&2
  tail -n 60 "$work/server.log" >&2 || true
fi
exit "$status"
