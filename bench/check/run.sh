#!/usr/bin/env bash
# Whole-process `tarven check` and POST /gate/check on generated projects of
# 100, 2,000 and 20,000 components, side by side in one run with:
#   - the floor of reading, inflating and hashing the same input files
#     (cat, unzip -p, openssl dgst -sha256);
#   - each adapter against the Python a user would reach for instead:
#     csv.DictReader for the BOM, openpyxl read-only with cached values for
#     the workbook, a regular-expression scan plus labels x pins loop for the
#     schematic (schematic_peer.py; at 20,000 its loop is timed on a sample
#     of labels and scaled, as the full loop would take minutes).
# Wall times are medians of 5 (tarven, floor, POST) or the best of 3 (the
# Python peers, as timeit does); peak memory is the maximum resident set.
#   bench/check/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
py=/usr/bin/python3
cmake --build "$build" --target tarven bench_check_gen bench_check_stages >/dev/null
work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

. bench/check/timing.sh

# POST /gate/check against a fresh server: median wall seconds of 5 checks
# (the answer read whole), the server's peak resident MiB after the first
# check and after all five.
post_check() {  # project_dir
  local port
  port=$($py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  TARVEN_STATIC_DIR="$work/no-ui" "$build/bin/tarven" serve --host 127.0.0.1 --port "$port" \
    >/dev/null 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 1 150); do
    curl -fsS "http://127.0.0.1:$port/gate/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  local t
  t=$($py - "$port" "$1" "$server_pid" <<'PY'
import http.client, json, sys, time
port, project, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def peak_mib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0

body = json.dumps({"project_root": project})
times = []
for i in range(5):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    start = time.perf_counter()
    conn.request("POST", "/gate/check", body, {"Content-Type": "application/json"})
    r = conn.getresponse()
    data = r.read()
    times.append(time.perf_counter() - start)
    conn.close()
    if r.status != 200:
        sys.exit(f"POST /gate/check failed: {r.status} {data[:200]!r}")
    if i == 0:
        first_peak = peak_mib()
print(sorted(times)[2], first_peak)
PY
)
  local hwm
  hwm=$(awk '/^VmHWM:/ {printf "%d", $2 / 1024}' "/proc/$server_pid/status")
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
  server_pid=""
  echo "$t $hwm"  # t holds the time and the first peak
}

declare -A check_t check_m floor_t post_t post_m1 post_m
declare -A bom_t fmea_t sch_t bom_p fmea_p sch_p sch_how
for n in 100 2000 20000; do
  dir="$work/p$n"
  "$build/bench/bench_check_gen" "$dir" "$n"
  rm -rf "$dir/.tarven"
  check_t[$n]=$(wall_of "$build/bin/tarven" check "$dir" --color never)
  /usr/bin/time -f "%M" -o "$work/m" "$build/bin/tarven" check "$dir" --color never >/dev/null 2>&1 || true
  check_m[$n]=$(( $(tail -n 1 "$work/m") / 1024 ))
  floor_t[$n]=$(wall_of sh -c "cat '$dir/bom.csv' '$dir/board.kicad_sch' >/dev/null; unzip -p '$dir/dfmea.xlsx' >/dev/null; openssl dgst -sha256 '$dir/bom.csv' '$dir/dfmea.xlsx' '$dir/board.kicad_sch' >/dev/null")
  read -r post_t[$n] post_m1[$n] post_m[$n] < <(post_check "$dir")

  "$build/bench/bench_check_stages" "$dir" 5 > "$work/stages$n"
  bom_t[$n]=$(awk '$1 == "parse_bom" && NF == 2 {print $2 / 1000}' "$work/stages$n")
  fmea_t[$n]=$(awk '$1 == "parse_fmea" && NF == 2 {print $2 / 1000}' "$work/stages$n")
  sch_t[$n]=$(awk '$1 == "parse_netlist" && NF == 2 {print $2 / 1000}' "$work/stages$n")
  bom_p[$n]=$($py - "$dir/bom.csv" <<'PY'
import csv, sys, time
best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    with open(sys.argv[1], newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    best = min(best, time.perf_counter() - start)
print(best)
PY
)
  read -r fmea_p[$n] _ < <($py bench/adapters/openpyxl_peer.py "$dir/dfmea.xlsx" 3)
  sample=0; [ "$n" -gt 2000 ] && sample=400
  read -r sch_p[$n] _ sch_how[$n] < <($py bench/check/schematic_peer.py "$dir/board.kicad_sch" 3 "$sample")
done

# What every check pays before it reads a byte: loading the program and its
# libraries.
start_t=$(wall_of "$build/bin/tarven" --version)

echo "whole check (wall s, peak MiB; floor = cat + unzip -p + openssl dgst of the inputs)"
printf "%-7s %9s %9s %9s %7s %10s %9s %9s\n" size check_s peak_MiB floor_s ratio post_s MiB_1st MiB_5th
for n in 100 2000 20000; do
  printf "%-7s %9s %9s %9s %7s %10.3f %9s %9s\n" "$n" "${check_t[$n]}" "${check_m[$n]}" \
    "${floor_t[$n]}" "$(ratio "${check_t[$n]}" "${floor_t[$n]}")" "${post_t[$n]}" \
    "${post_m1[$n]}" "${post_m[$n]}"
done
echo "process start alone (tarven --version): ${start_t} s"
echo "growth 2,000 -> 20,000: check $(ratio "${check_t[20000]}" "${check_t[2000]}")x," \
  "POST $(ratio "${post_t[20000]}" "${post_t[2000]}")x, peak $(ratio "${check_m[20000]}" "${check_m[2000]}")x"

echo
echo "adapters beside their Python peers (s; ours median of 5, peers best of 3)"
printf "%-7s %9s %9s %7s  %9s %9s %7s  %9s %9s %7s\n" size bom csv x fmea openpyxl x sch regex x
for n in 100 2000 20000; do
  printf "%-7s %9.4f %9.4f %7s  %9.4f %9.4f %7s  %9.4f %9.4f %7s %s\n" "$n" \
    "${bom_t[$n]}" "${bom_p[$n]}" "$(ratio "${bom_p[$n]}" "${bom_t[$n]}")" \
    "${fmea_t[$n]}" "${fmea_p[$n]}" "$(ratio "${fmea_p[$n]}" "${fmea_t[$n]}")" \
    "${sch_t[$n]}" "${sch_p[$n]}" "$(ratio "${sch_p[$n]}" "${sch_t[$n]}")" \
    "$([ "${sch_how[$n]}" = extrapolated ] && echo '(regex loop scaled from 400 labels)')"
done
peers2000=$(awk -v a="${bom_p[2000]}" -v b="${fmea_p[2000]}" -v c="${sch_p[2000]}" 'BEGIN { print a + b + c }')
echo "Python peers' input reading at 2,000: ${peers2000} s = $(ratio "$peers2000" "${check_t[2000]}")x the whole tarven check"

echo
echo "pipeline stages at 20,000 (bench_check_stages, median of 5, ms)"
cat "$work/stages20000"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
