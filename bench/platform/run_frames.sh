#!/bin/sh
# Runs the frame-loop measurement with the fake backend and, on a private Xvfb, with the
# sdl backend. Usage: run_frames.sh [BUILD_DIR] [SECONDS]
set -e
build=${1:-build}
seconds=${2:-3}
bin=$build/bin
"$bin/bench_platform_frames_fake" "$seconds"
if ! command -v Xvfb >/dev/null; then
    echo "sdl: Xvfb is not installed, skipped"
    exit 0
fi
n=170
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
DISPLAY=":$n" "$bin/bench_platform_frames_sdl" "$seconds"
