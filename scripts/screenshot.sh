#!/usr/bin/env bash
# Starts the real program under Xvfb with a throw-away settings folder and writes a screenshot
# of its window, so anyone can look at it without a desktop. With --sample the window shows a
# small log file loaded, with two search words set, as in the README. With --view it shows a log
# of a few megabytes in the file view (the threshold set to 1 MiB), the count of the lines START
# would touch in the status bar and the map of where they lie (most of them in the last hour):
#   scripts/screenshot.sh --view build/test/app/culvane docs/culvane-view.png
#   scripts/screenshot.sh [--sample|--view] [program] [output.png]
set -euo pipefail
sample=false
view=false
if [ "${1:-}" = "--sample" ]; then sample=true; shift; fi
if [ "${1:-}" = "--view" ]; then view=true; shift; fi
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
if $view; then
  mkdir -p "$work/.config/Culvane"
  # A day of a server's log, a line every second: a timeout now and then all day, and many
  # in its last hour.
  awk 'BEGIN {
    for (s = 0; s < 86400; ++s) {
      h = int(s / 3600); m = int(s / 60) % 60; t = s % 60
      late = s >= 82800
      if ((late && s % 3 == 0) || s % 997 == 0)
        printf "2026-12-16 %02d:%02d:%02d worker %d: read timeout after 30 s\r\n", h, m, t, s % 16
      else
        printf "2026-12-16 %02d:%02d:%02d worker %d: request served in %d ms\r\n", h, m, t, s % 16, s % 400
    }
  }' >"$work/server.log"
  printf '[User]\r\nPath=%s\r\nSearchStr1=timeout\r\n[FileView]\r\nThresholdMiB=1\r\n' \
    "$work/server.log" >"$work/.config/Culvane/settings.ini"
fi
display=:$((90 + RANDOM % 100))
Xvfb "$display" -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display HOME=$work XDG_CONFIG_HOME=$work/.config QT_QPA_PLATFORM=xcb "$program" &
app_pid=$!
win=$(DISPLAY=$display xdotool search --sync --onlyvisible --name '^CULVANE$' | head -1)
sleep 1.5
if $view; then sleep 2; fi # the count and the map
DISPLAY=$display import -window "$win" "$out"
echo "wrote $out"
