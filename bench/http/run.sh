#!/usr/bin/env bash
# Load test of `tarven serve` with wrk: 8 connections for 10 s each against
# GET /gate/health and GET /gate/history of a generated project holding 1,000
# runs; prints requests per second and the p99 latency of both.
# The runs are filed through the real pipeline (POST /gate/check).
# Usage: bench/http/run.sh [BUILD_DIR]   (default: build)
# Environment: RUNS (default 1000), DURATION (default 10s), CONNECTIONS (8).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
tarven="$build/bin/tarven"
runs="${RUNS:-1000}"
duration="${DURATION:-10s}"
connections="${CONNECTIONS:-8}"
if [ ! -x "$tarven" ]; then
  echo "missing $tarven: build the target tarven first" >&2
  exit 1
fi
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  status=$?
  if [ "$status" -ne 0 ] && [ -f "$work/server.log" ]; then
    echo "server log:" >&2; tail -20 "$work/server.log" >&2
  fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

project="$work/project"
mkdir -p "$project"
cat > "$project/.tarven.yml" <<'YML'
version: "0.3"
project:
  name: bench-board
  project_id: BENCH-1
inputs:
  bom: bom.csv
  fmea: dfmea.xlsx
YML
printf 'Reference,Value,Description\nU1,LDO,Regulator\nC1,10uF,Input capacitor\nQ9,BSS138,Level shifter\n' > "$project/bom.csv"
cp tests/fixtures/shared/xlsx/fmea_basic_en.xlsx "$project/dfmea.xlsx"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
TARVEN_STATIC_DIR="$work/no-ui" "$tarven" serve --host 127.0.0.1 --port "$port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 150); do
  curl -fsS "$base/gate/health" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -fsS "$base/gate/health" >/dev/null || { echo "server did not come up:" >&2; cat "$work/server.log" >&2; exit 1; }

echo "filing $runs runs through POST /gate/check ..."
/usr/bin/python3 - "$port" "$project" "$runs" <<'PY'
import http.client, json, sys, time
port, project, runs = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
body = json.dumps({"project_root": project})
start = time.perf_counter()
for i in range(1, runs + 1):
    # One connection per check: a check is not repeated after a connection
    # that the server closed under it.
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("POST", "/gate/check", body,
                 {"Content-Type": "application/json", "Connection": "close"})
    r = conn.getresponse()
    data = r.read()
    conn.close()
    if r.status != 200:
        sys.exit(f"check {i} failed: {r.status} {data[:200]!r}")
    if i % 100 == 0 or i == runs:
        print(f"  {i:5d} runs  ({time.perf_counter() - start:6.1f} s)", flush=True)
PY

history_path="/gate/history?project_root=$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$project")"
listed=$(curl -fsS "$base$history_path" | /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)["runs"]))')
[ "$listed" = "$runs" ] || { echo "history lists $listed runs, expected $runs" >&2; exit 1; }
bytes=$(curl -fsS "$base$history_path" | wc -c)

measure() {  # name path
  local out
  out=$(wrk -t 2 -c "$connections" -d "$duration" --latency "$base$2")
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
  printf '%-30s %12s req/s   p99 %9s\n' "$1" "$rps" "$p99"
  [ -z "$errors" ] || echo "  $errors"
}

echo
echo "wrk: $connections connections, $duration each, server on loopback"
measure "GET /gate/health" "/gate/health"
measure "GET /gate/history ($runs runs)" "$history_path"
echo "(history answer: $bytes bytes)"
