#!/usr/bin/env bash
# Starts the real program under Xvfb with a throw-away settings folder and writes a screenshot
# of its window, so anyone can look at it without a desktop. With --sample the window shows a
# small log file loaded, with two search words set, as in the README.
#   scripts/screenshot.sh [--sample] [program] [output.png]
set -euo pipefail
sample=false
if [ "${1:-}" = "--sample" ]; then sample=true; shift; fi
program=$(realpath "${1:-build/test/app/culvane}")
out=${2:-culvane-window.png}
work=$(mktemp -d)
trap 'kill $app_pid $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
if $sample; then
  mkdir -p "$work/.config/Culvane"
  for i in $(seq 1 40); do
    case $((i % 4)) in
      0) printf '2026-12-16 08:%02d:11 worker %d: connection refused by 10.0.0.%d\r\n' "$i" "$i" "$i" ;;
      1) printf '2026-12-16 08:%02d:12 worker %d: request served in %d ms\r\n' "$i" "$i" "$((i * 7))" ;;
      2) printf '2026-12-16 08:%02d:13 worker %d: read timeout after 30 s\r\n' "$i" "$i" ;;
      3) printf '2026-12-16 08:%02d:14 worker %d: cache warmed, %d entries\r\n' "$i" "$i" "$((i * 120))" ;;
    esac
  done >"$work/server.log"
  printf '[User]\r\nPath=%s\r\nSearchStr1=timeout\r\nSearchStr2=refused\r\n' "$work/server.log" \
    >"$work/.config/Culvane/settings.ini"
fi
display=:$((90 + RANDOM % 100))
Xvfb "$display" -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display HOME=$work XDG_CONFIG_HOME=$work/.config QT_QPA_PLATFORM=xcb "$program" &
app_pid=$!
win=$(DISPLAY=$display xdotool search --sync --onlyvisible --name '^CULVANE$' | head -1)
sleep 1.5
DISPLAY=$display import -window "$win" "$out"
echo "wrote $out"
