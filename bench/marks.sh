#!/usr/bin/env bash
# The marks' benchmark, run by hand: what marking the lines START would touch costs the window.
#  1. The real program under Xvfb with a window manager, a generated log of SIZE_MB shown (in the
#     file view from 256 MB on, the program's own threshold; THRESHOLD_MB=0 puts it in the
#     pane), pinged every 50 ms as a window manager does: the longest wait of a ping while a
#     word is typed into the first word box a letter at a time, slowly (each letter's pause
#     over, so the marks are made anew after each) and then quickly, and while the view is
#     scrolled with the wheel, with the marks on and, in a second run of the program, off (the
#     check stored off in the settings file).
#  2. culvane-marks-bench on the same file: the mean time of a paint while scrolling with the
#     marks on and off, interleaved, and their difference (the file view over the log and over
#     lines of 200 KB, each tested whole; the pane over the log's first PANE_MB, default 64).
#   bench/marks.sh [SIZE_MB]   (default 1024; BUILD=folder to use another build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
EXTRA_TARGETS=culvane-marks-bench
source bench/window_session.sh

input=$work/in.txt
"$build/bench/culvane-gen-log" "$mb" 42 > "$input"
size=$(stat -c %s "$input")

# One run of the program with the marks on or off (1 or 0): prints the steps' longest waits.
run() {
  log=$work/program-$1.log
  FIRST_WORD= window_settings "$input" refused "[Marks]
MarkLines=$1"
  QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="culvane.task.debug=true" \
    QT_MESSAGE_PATTERN="%{time process} %{message}" "$program" 2>"$log" &
  local app=$!
  pids+=($app)
  local win
  win=$(xdotool search --sync --onlyvisible --name '^CULVANE$' | head -1)
  local answers=$work/answers-$1
  "$build/bench/culvane-wm-ping" "$win" 50 "$answers" > "$work/ping-$1" &
  local pinger=$!
  pids+=($pinger)
  for _ in $(seq 6000); do
    grep -q -e " task: load finished$" -e " task: view painted$" "$log" && break
    sleep 0.1
  done
  sleep 1
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true
  sleep 0.5
  worst() { # since (ms since the epoch): the longest wait of the pings sent from then on
    awk -v a=$(($1 - 50)) '$1 >= a && $2 > m { m = $2 } END { print m + 0 }' "$answers"
  }
  local t0
  # The first word box is four tab stops on from the text (path, third, second, first box).
  xdotool key --clearmodifiers Tab Tab Tab Tab
  sleep 0.5
  t0=$(now_ms)
  xdotool type --delay 400 timeout
  sleep 1
  echo "typed slowly|$(worst "$t0")"
  xdotool key --clearmodifiers ctrl+a BackSpace
  sleep 1
  t0=$(now_ms)
  xdotool type --delay 60 timeout
  sleep 1
  echo "typed quickly|$(worst "$t0")"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove --window "$win" $(((WIDTH - 337) / 2)) $((134 + (HEIGHT - 153) / 2))
  t0=$(now_ms)
  xdotool click --repeat 60 --delay 30 5
  sleep 1
  echo "wheel, 60 notches|$(worst "$t0")"
  wmctrl -c CULVANE
  wait "$app" || fail "the program ended with status $?"
  grep -q "^SearchStr1=timeout$" "$XDG_CONFIG_HOME/Culvane/settings.ini" ||
    fail "the typing did not reach the first word box"
  kill -TERM "$pinger" 2>/dev/null || true
  wait "$pinger" || true
}

on=$(run 1)
off=$(run 0)
echo "== marks on a ${mb} MB file ($size bytes), $(nproc) processors (figures from a shared machine)"
printf '%-34s %14s %14s\n' "longest unanswered ping while" "marks on" "marks off"
paste -d'\n' <(echo "$on") <(echo "$off") | paste - - | while IFS=$'\t' read -r a b; do
  printf '%-34s %11s ms %11s ms\n' "${a%%|*}" "${a##*|}" "${b##*|}"
done
QT_QPA_PLATFORM=offscreen "$build/bench/culvane-marks-bench" "$input" "${PANE_MB:-64}"
