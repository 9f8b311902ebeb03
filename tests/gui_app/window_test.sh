#!/usr/bin/env bash
# tarven-gui in a virtual X display: the window titled "TARVEN Quality Gate"
# appears, the UI renders in it (the screenshot is not a blank page), the
# page's Browse… opens the native folder dialog through the bridge, and
# closing the window ends the program with status 0.
# Usage: window_test.sh TARVEN_GUI CLOSE_WINDOW. Exit 77: skipped.
# TARVEN_SCREENSHOT=path keeps the screenshot.
set -euo pipefail

gui="${1:-}"
close_window="${2:-}"
if [ -z "$gui" ] || [ ! -x "$gui" ]; then
  echo "SKIP: tarven-gui is not built (TARVEN_BUILD_GUI off or GTK missing)"
  exit 77
fi
if [ -z "$close_window" ] || [ ! -x "$close_window" ]; then
  echo "SKIP: the close_window helper is not built (libx11-dev missing)"
  exit 77
fi
for tool in xvfb-run xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done

if [ -z "${TARVEN_IN_XVFB:-}" ]; then
  export TARVEN_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

source "$(dirname "$0")/../support/scratch.sh"

HOME="$work" "$gui" 2>"$work/gui.log" &
pid=$!

window=""
for _ in $(seq 1 300); do
  window="$(xdotool search --onlyvisible --name '^TARVEN Quality Gate$' 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "tarven-gui ended before showing its window"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"TARVEN Quality Gate\""

eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -eq 1100 ] && [ "$HEIGHT" -eq 780 ] ||
  fail "window is ${WIDTH}x${HEIGHT}, expected 1100x780"

# The page loads after the window maps: wait until the shot shows a
# rendered UI (many colours), not a blank or single-colour page.
shot="$work/window.png"
colours=0
for _ in $(seq 1 60); do
  if import -window "$window" "$shot" 2>/dev/null; then
    colours="$(convert "$shot" -format '%k' info:)"
    [ "$colours" -ge 64 ] && break
  fi
  sleep 0.5
done
if [ -n "${TARVEN_SCREENSHOT:-}" ]; then cp "$shot" "$TARVEN_SCREENSHOT"; fi
[ "$colours" -ge 64 ] || fail "the window looks blank ($colours colours)"
grep -q 'Server health check passed' "$work/gui.log" || fail "no health check line"
# An error page has colours too: the page itself must have loaded.
grep -q 'Cannot load' "$work/gui.log" && fail "the page did not load"

# The dialog bridge: "Browse…" (shown by the Project view only when the page
# found window.tarven_bridge) opens the native folder dialog; cancelling it
# answers null and leaves the window as it was. The button sits at the right
# of the folder row in the 1100 x 780 window.
xdotool mousemove --window "$window" 909 229 click 1
dialog=""
for _ in $(seq 1 50); do
  dialog="$(xdotool search --onlyvisible --name '^Choose the project folder$' 2>/dev/null | head -n1 || true)"
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] ||
  fail "clicking Browse… at (909, 229) opened no folder dialog (no bridge, or the Project view's layout changed)"
"$close_window" "$dialog" || fail "cannot cancel the folder dialog"
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Choose the project folder$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Choose the project folder$' >/dev/null 2>&1 &&
  fail "the folder dialog did not close"
kill -0 "$pid" 2>/dev/null || fail "tarven-gui ended when the dialog was cancelled"

"$close_window" "$window" || fail "cannot ask the window to close"
status=0
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "tarven-gui still runs after its window was closed"
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after closing the window"
grep -q 'Window closed — shutting down' "$work/gui.log" || fail "no closing line"
echo "window ${WIDTH}x${HEIGHT}, $colours colours, folder dialog opened and cancelled, closed with status 0"
