#!/usr/bin/env bash
# Starts the real program under Xvfb with a throw-away settings folder and writes a screenshot
# of its window, so anyone can look at it without a desktop.
#   scripts/screenshot.sh [program] [output.png]
set -euo pipefail
program=${1:-build/test/app/culvane}
out=${2:-culvane-window.png}
work=$(mktemp -d)
trap 'kill $app_pid $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display HOME=$work XDG_CONFIG_HOME=$work/.config QT_QPA_PLATFORM=xcb "$program" &
app_pid=$!
DISPLAY=$display xdotool search --sync --name '^CULVANE$' >/dev/null
sleep 1
DISPLAY=$display import -window root "$out"
echo "wrote $out"
