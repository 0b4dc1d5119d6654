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

# Each step waits for what the next one needs, up to 30 s: on a loaded
# machine a server or a window manager may take seconds to come up. A
# display that a client cannot open (its server ended, or lost its number
# to another one starting at the same moment) is started again, three
# times at most.
export HOME=$state/home XDG_RUNTIME_DIR=$state/runtime XDG_CONFIG_HOME=$state/home/.config
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
start_desktop() {
  : >"$state/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$state/display" >>"$state/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do grep -qx '[0-9][0-9]*' "$state/display" && break; sleep 0.05; done
  grep -qx '[0-9][0-9]*' "$state/display" || return 1
  export DISPLAY=":$(head -n 1 "$state/display")"
  openbox --sm-disable >>"$state/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do
    wm_running && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || return 1  # openbox ended: it could not open the display
    sleep 0.05
  done
  return 1
}
started=false
for attempt in 1 2 3; do
  if start_desktop; then
    started=true
    break
  fi
  echo "run_on_desktop: the desktop did not come up (attempt $attempt)" >&2
  cleanup
  pids=()
done
$started || { echo "run_on_desktop: no desktop" >&2; cat "$state/xvfb.log" "$state/openbox.log" >&2; exit 1; }
trayer --edge bottom --align right --widthtype request >"$state/trayer.log" 2>&1 &
pids+=($!)

QT_QPA_PLATFORM=xcb "$@"
