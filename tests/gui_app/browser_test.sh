#!/usr/bin/env bash
# tarven-gui without any display: it must fall back to the browser (here a
# stub named by BROWSER that records the address), serve the UI there, and
# end with status 0 on Ctrl-C. Run from the build tree it logs to standard
# error only; installed (cmake --install) it logs to ~/.tarven/tarven-gui.log and
# serves its own ui_dist.
# Usage: browser_test.sh TARVEN_GUI [BUILD_DIR]. Exit 77: skipped.
set -euo pipefail

gui="${1:-}"
build_dir="${2:-}"
if [ -z "$gui" ] || [ ! -x "$gui" ]; then
  echo "SKIP: tarven-gui is not built (TARVEN_BUILD_GUI off or GTK missing)"
  exit 77
fi
command -v curl >/dev/null || { echo "SKIP: curl missing"; exit 77; }

source "$(dirname "$0")/../support/scratch.sh"

cat >"$work/browser" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
EOF
chmod +x "$work/browser"

# Starts the program in browser mode with HOME=$2; leaves the address in
# $url and the process in $pid.
start_headless() {
  local program="$1" home="$2" log="$3"
  rm -f "$work/opened"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" BROWSER="$work/browser" \
    "$program" 2>"$log" &
  pid=$!
  for _ in $(seq 1 150); do
    [ -s "$work/opened" ] && break
    kill -0 "$pid" 2>/dev/null || fail "tarven-gui ended before opening the browser"
    sleep 0.1
  done
  [ -s "$work/opened" ] || fail "the browser stub was never called"
  url="$(head -n1 "$work/opened")"
  [[ "$url" =~ ^http://127\.0\.0\.1:80[0-9][0-9]/$ ]] || fail "unexpected address: $url"
}

# Ctrl-C must end the program with status 0 within a few seconds.
interrupt_and_wait() {
  kill -INT "$pid"
  local status=0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "tarven-gui still runs after SIGINT"
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after SIGINT"
}

# --- from the build tree -----------------------------------------------------
home1="$work/home-dev"
mkdir -p "$home1"
start_headless "$gui" "$home1" "$work/dev.log"
curl -fsS "${url}gate/health" | grep -q '"status":"ok"' || fail "health check on $url"
curl -fsS "$url" | grep -qi '<html' || fail "no start page on $url"
interrupt_and_wait
grep -q '\[WARNING\] tarven.gui_app: Cannot open display (DISPLAY is not set) — falling back to browser' \
  "$work/dev.log" || fail "no fallback warning"
grep -q '\[INFO\] tarven.gui_app: Shutting down...' "$work/dev.log" || fail "no shutdown line"
[ ! -e "$home1/.tarven" ] || fail "the build-tree program created $home1/.tarven"
echo "build tree: browser mode at $url, logged to standard error"

# --- installed ---------------------------------------------------------------
if [ -z "$build_dir" ]; then
  echo "installed program not checked (no build folder given)"
  exit 0
fi
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" --component gui >"$work/install.log" 2>&1 ||
  fail "cmake --install"
[ -x "$prefix/bin/tarven-gui" ] || fail "no bin/tarven-gui installed"
home2="$work/home-installed"
mkdir -p "$home2"
start_headless "$prefix/bin/tarven-gui" "$home2" "$work/installed.log"
if [ -f "$prefix/share/tarven/ui_dist/index.html" ]; then
  curl -fsS "$url" | cmp -s - "$prefix/share/tarven/ui_dist/index.html" ||
    fail "the installed program does not serve its own ui_dist"
fi
interrupt_and_wait
[ ! -s "$work/installed.log" ] || fail "the installed program wrote to standard error"
log_file="$home2/.tarven/tarven-gui.log"
[ -f "$log_file" ] || fail "no $log_file"
grep -q 'Static dir: '"$prefix"'/share/tarven/ui_dist' "$log_file" ||
  { cat "$log_file"; fail "static dir is not the installed ui_dist"; }
grep -q 'Shutting down...' "$log_file" || fail "log file lacks the shutdown line"
echo "installed: logged to $log_file"
