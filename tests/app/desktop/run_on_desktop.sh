#!/usr/bin/env bash
# Runs a test program on a desktop of its own, as the operator has one: a
# virtual X display (Xvfb, on a display number it picks itself, so tests of
# other build trees never meet it), the openbox window manager and a
# notification area (trayer). Everything started here stops when the
# program ends.
#
#   run_on_desktop.sh STATE_DIR PROGRAM [ARGUMENT]...
#
# STATE_DIR (emptied first) holds the display's and the programs' files.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 STATE_DIR PROGRAM [ARGUMENT]..." >&2; exit 2; }
state=$1
shift
for tool in Xvfb openbox trayer xprop xdotool; do
  command -v "$tool" >/dev/null || { echo "run_on_desktop: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
rm -rf "$state"
mkdir -p "$state/home" "$state/runtime"
chmod 700 "$state/runtime"

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$state/display" >"$state/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $state/display ]] && break; sleep 0.05; done
[[ -s $state/display ]] || { echo "run_on_desktop: Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$state/display")"
export HOME=$state/home XDG_RUNTIME_DIR=$state/runtime XDG_CONFIG_HOME=$state/home/.config

openbox --sm-disable >"$state/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
trayer --edge bottom --align right --widthtype request >"$state/trayer.log" 2>&1 &
pids+=($!)

QT_QPA_PLATFORM=xcb "$@"
