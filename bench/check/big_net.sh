#!/usr/bin/env bash
# `tarven check` on a board whose ground net joins K parts, the shape of a
# real board's GND or 3V3 net: wall time, peak resident memory, exit status
# and findings, with the default net pairing limit (50) and with the limit
# off (0), for K = 1,000 and 2,000 (or the sizes given).
#
# With the limit off a net of K parts asks for K(K-1)/2 findings. So that
# this benchmark never takes a shared machine's memory, every run is capped
# at CAP_KIB of address space (default 8 GiB): a run beyond it must end with
# exit status 1 and an out-of-memory message, never with an abort.
#   bench/check/big_net.sh [BUILD_DIR] [K...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
shift || true
sizes=("$@")
[ "${#sizes[@]}" -eq 0 ] && sizes=(1000 2000)
cap="${CAP_KIB:-8388608}"
cmake --build "$build" --target tarven bench_check_gen >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf "%-6s %-6s %8s %10s %6s %10s  %s\n" parts limit wall_s peak_MiB exit findings note
for k in "${sizes[@]}"; do
  dir="$work/p$k"
  "$build/bench/bench_check_gen" "$dir" "$k" "$k"
  for limit in 50 0; do
    rm -rf "$dir/.tarven"
    cp "$dir/.tarven.yml" "$dir/.tarven.yml.orig"
    printf "checks:\n  connectivity:\n    max_net_components: %s\n" "$limit" >>"$dir/.tarven.yml"
    status=0
    ( ulimit -v "$cap"
      /usr/bin/time -f "%e %M" -o "$work/time" \
        "$build/bin/tarven" check "$dir" --color never >"$work/out" 2>"$work/err" ) || status=$?
    mv "$dir/.tarven.yml.orig" "$dir/.tarven.yml"
    read -r wall peak < <(tail -n 1 "$work/time")
    findings=$(grep -oE '^Warnings \([0-9]+\)' "$work/out" | grep -oE '[0-9]+' || echo "-")
    note=$(grep -m1 -oE 'net GND joins [0-9]+ parts' "$work/out" ||
           grep -m1 -oE '(out of memory|terminate called|Aborted).*' "$work/err" || true)
    printf "%-6s %-6s %8s %10s %6s %10s  %s\n" "$k" "$limit" "$wall" \
      "$(( peak / 1024 ))" "$status" "$findings" "$note"
  done
done
echo "address-space cap: $(( cap / 1024 )) MiB; load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
