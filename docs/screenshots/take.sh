#!/usr/bin/env bash
# Retakes the screenshots in this folder: the default skin shown by skinview on the
# desktop backend under Xvfb, the pointer placed with xdotool, the X screen captured
# with ImageMagick's import and cut to the window.
#   docs/screenshots/take.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: take.sh BUILD_DIR}" && pwd)
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# shoot NAME POINTER_X POINTER_Y SKINVIEW_ARGS...: pointer in window coordinates.
shoot() {
  local name=$1 px=$2 py=$3
  shift 3
  "$build/bin/skinview" "$build" "$@" >/dev/null &
  local viewer=$!
  local win
  win=$(timeout 10 xdotool search --sync --name fetchwick | head -1)
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + px)) $((Y + py))
  sleep 0.5
  import -window root "$work/full.png"
  convert "$work/full.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$name.png"
  kill "$viewer"
  wait "$viewer" 2>/dev/null || true
}

shoot choice-window 235 260 --screen choice           # pointer over Download
shoot progress-window 5 5 --screen progress --percent 64
shoot skinview-buttons 71 222                          # pointer over the style 6 button
echo "screenshots written to $out"
