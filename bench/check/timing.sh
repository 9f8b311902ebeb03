# Shared by the whole-check benchmarks: medians of wall times and ratios.

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

wall_of() {  # wall seconds of the command, median of 5
  local start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    awk -v ns="$(( end - start ))" 'BEGIN { printf "%.3f\n", ns / 1e9 }'
  done | median
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
