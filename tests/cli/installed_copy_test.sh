#!/usr/bin/env bash
# An installed copy (cmake --install) must read its own data files: tarven
# serve the UI bundle in share/tarven/ui_dist and tarven change-check the
# rules in share/tarven/rules, not the files of the source tree it was built
# from. Both installed files are altered after installing, so that only a
# copy reading them can show the alteration; the source tree is not touched.
# Usage: installed_copy_test.sh BUILD_DIR SOURCE_DIR. Exit 77: skipped.
set -euo pipefail

build_dir="$1"
source_dir="$2"
command -v curl >/dev/null || { echo "SKIP: curl missing"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }

source "$(dirname "$0")/../support/scratch.sh"

prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install"
tarven="$prefix/bin/tarven"
data="$prefix/share/tarven"
[ -x "$tarven" ] || fail "no bin/tarven installed"
[ -f "$data/rules/default.yaml" ] || fail "no share/tarven/rules/default.yaml installed"
if [ -f "$source_dir/ui/dist/index.html" ]; then
  cmp -s "$source_dir/ui/dist/index.html" "$data/ui_dist/index.html" ||
    fail "share/tarven/ui_dist does not hold the built UI"
fi

# --- tarven serve: the installed UI bundle ----------------------------------
mkdir -p "$data/ui_dist"
echo '<html><body>installed bundle</body></html>' >"$data/ui_dist/index.html"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
env -u TARVEN_STATIC_DIR "$tarven" serve --port "$port" >"$work/serve.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$port/gate/health" >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || fail "tarven serve ended"
  sleep 0.1
done
page="$(curl -fsS "http://127.0.0.1:$port/")" || fail "no start page"
[ "$page" = "$(cat "$data/ui_dist/index.html")" ] ||
  fail "tarven serve does not serve share/tarven/ui_dist (got: $page)"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo "tarven serve: served $data/ui_dist"

# --- tarven change-check: the installed default rules -----------------------
sed -i 's/message: "New component {entity_id} is not covered/message: "Installed rule: {entity_id} is not covered/' \
  "$data/rules/default.yaml"
grep -q 'Installed rule:' "$data/rules/default.yaml" || fail "could not alter the installed rules"
"$tarven" change-check --allow-missing --new-bom "$source_dir/examples/demo-project/bom.csv" \
  --output "$work/report.md" >"$work/change.log" 2>&1 || true
grep -q 'Installed rule: J1 is not covered' "$work/change.log" ||
  fail "tarven change-check did not use share/tarven/rules/default.yaml"
echo "tarven change-check: used $data/rules/default.yaml"
