# Sourced by the shell tests. A scratch folder $work, removed on exit after
# the process named by $pid (the one the test started, if any) is stopped,
# and fail, which shows every log the test left in $work and ends with
# status 1.
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}
