#!/usr/bin/env bash
# The window benchmark, run by hand: the real program under Xvfb with a window manager, on a
# generated file of SIZE_MB of short CR LF lines (about half of them hold "timeout" or
# "refused" in some letter case). The stored settings name the file and the two words, so the
# program loads it at start; the script then edits the loaded text in the pane (the steps
# below), presses START (delete the matching lines) and SAVE, and pings the window every 50 ms
# for the whole run. A file at or above the file-view threshold (THRESHOLD_MB, default the
# program's own, 256) is shown read-only from the file instead: the steps then move through it
# (Ctrl+End and Ctrl+Home at once, while its index is still being built, then PageDowns and
# the wheel). It prints:
#  - the time from the program's start until its window is visible, and until its first lines
#    are painted (the file view);
#  - the load, START and SAVE times (from the program's task log) and their sum (for the file
#    view, the load is the time from the opening of the file until its first lines are painted;
#    the time until its index is complete is printed apart);
#  - the longest time the window left a ping unanswered during each editing step: Ctrl+End,
#    three letters typed at the end, Ctrl+Home, three letters typed at the start, ten PageDowns
#    from the middle, six Ctrl+Z (which take the typing back before START);
#  - the longest time the window left a ping unanswered over the whole run;
#  - the program's peak RSS, also as a multiple of the file size;
#  - grep -F -i -v doing the same filter on the same file in the same run, and the ratio.
#   bench/window.sh [SIZE_MB]   (default 1024; BUILD=folder to use another build folder)
# ACCESSIBILITY=1 runs the program as a screen reader would find it: a session bus with the
# accessibility bus on it, and Qt told to serve it (QT_LINUX_ACCESSIBILITY_ALWAYS_ON) although
# no screen reader listens. EMPTY_LINES=1 makes the file SIZE_MB of empty LF lines instead, the
# most lines a size can hold.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
source bench/window_session.sh
[ -z "${ACCESSIBILITY:-}" ] || source scripts/a11ysession.sh

input=$work/in.txt
if [ -n "${EMPTY_LINES:-}" ]; then
  head -c "${mb}000000" /dev/zero | tr '\0' '\n' > "$input"
else
  "$build/bench/culvane-gen-log" "$mb" 42 > "$input"
fi
size=$(stat -c %s "$input")
window_settings "$input" refused

# grep on the same file, with the file in the page cache as it is for the program.
cat "$input" > /dev/null
g0=$(now_ms)
grep -F -i -v -e timeout -e refused "$input" > "$work/out.grep"
grep_ms=$(($(now_ms) - g0))
rm -f "$work/out.grep"

# Seconds since the program's start, from its log lines ("<seconds> <message>").
at() { awk -v m="$1" '{ t = $1; $1 = ""; sub(/^ /, ""); if ($0 == m) { print t * 1000; exit } }' "$log"; }
wait_line() { # message, seconds
  for _ in $(seq $((${2:-600} * 10))); do [ -n "$(at "$1")" ] && return 0; sleep 0.1; done
  fail "'$1' not logged"
}
wait_prefix() { # message prefix, seconds
  for _ in $(seq $((${2:-600} * 10))); do grep -q " $1" "$log" && return 0; sleep 0.1; done
  fail "'$1' not logged"
}

t0=$(now_ms)
QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="culvane.status.debug=true;culvane.task.debug=true" \
  QT_MESSAGE_PATTERN="%{time process} %{message}" \
  /usr/bin/time -f "%M" -o "$work/rss" "$program" 2>"$log" &
app=$!
pids+=($app)
# The wall time until the program reports its first lines painted (the file view), seen by
# polling its log every 10 ms: the log's own clock need not start with the process. A load into
# the pane ends the polling at once, so that it takes no processor time from the program.
( for _ in $(seq 3000); do
    case $(grep -m1 -o -e " task: view painted$" -e " task: load started" "$log") in
      *painted) echo $(($(now_ms) - t0)) > "$work/painted"; exit ;;
      *started) exit ;;
    esac
    sleep 0.01
  done ) &
pids+=($!)
win=$(xdotool search --sync --onlyvisible --name '^CULVANE$' | head -1)
visible_ms=$(($(now_ms) - t0))
"$build/bench/culvane-wm-ping" "$win" 50 "$work/answers" > "$work/ping" &
pinger=$!
pids+=($pinger)
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true

# Which kind of document the file became: the pane's, loaded on the worker, or the file view's.
for _ in $(seq 6000); do
  grep -q -e " task: load finished$" -e " task: view painted$" "$log" && break
  sleep 0.1
done
view=; grep -q " task: view painted$" "$log" && view=1
keys() { xdotool key --clearmodifiers "$@"; }
if [ -n "$view" ]; then
  # At once, while the index is still being built: to the end of what is known, and back.
  keys ctrl+End; sleep 0.2; keys ctrl+Home; sleep 0.2; keys ctrl+End; sleep 0.2; keys ctrl+Home
  for _ in $(seq 100); do [ -s "$work/painted" ] && break; sleep 0.1; done
  painted_ms=$(cat "$work/painted" 2>/dev/null || echo "?")
  load_ms=$(awk "BEGIN { print $(at "task: view painted") - $(at "task: view opened") }")
  wait_line "task: view indexed"
  indexed_ms=$(awk "BEGIN { print $(at "task: view indexed") - $(at "task: view opened") }")
else
  wait_line "task: load finished"
  load_ms=$(awk "BEGIN { print $(at "task: load finished") - $(at "task: load started on the worker") }")
fi
# The focus starts in the editor pane. The window is activated again: the first activation can
# race with the window manager's own.
sleep 1
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true
sleep 0.3

# The window has settled once ten pings in a row (half a second), sent after a given time, were
# each answered within 100 ms: the window answers a ping whenever it gets back to its event loop,
# which may be between two keys of a step, so one answer alone does not tell that the work is
# done.
settle() { # since (ms since the epoch)
  for _ in $(seq 1200); do
    awk -v t="$1" '$1 >= t { n = $2 < 100 ? n + 1 : 0; if (n >= 10) f = 1 } END { exit !f }' \
      "$work/answers" && return 0
    sleep 0.1
  done
}
# Editing steps, from a settled window (what showing the loaded text costs is not a step's).
# A step is over once the window has settled after its last key; its figure is the longest
# wait of the pings sent from its start on.
settle "$(now_ms)"
steps=()
step() { # name, command...
  local name=$1 t0 worst
  shift
  t0=$(now_ms)
  "$@"
  settle "$(now_ms)"
  worst=$(awk -v a=$((t0 - 50)) '$1 >= a && $2 > m { m = $2 } END { print m + 0 }' "$work/answers")
  steps+=("$name|$worst")
}
keys() { xdotool key --clearmodifiers "$@"; }
# The pane's vertical scroll bar: a middle click on its trough jumps there, and a click in the
# text beside it puts the caret on that line. The pane fills the window's left part below the
# banner (134 px) and above the status bar (19 px); the right pane is 334 px wide, the
# splitter 3.
middle() {
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local pane=$((WIDTH - 3 - 334)) y=$((134 + (HEIGHT - 134 - 19) / 2))
  xdotool mousemove --window "$win" $((pane - 9)) "$y" click 2
  sleep 0.5
  xdotool mousemove --window "$win" $((pane / 2)) "$y" click 1
}
step "Ctrl+End" keys ctrl+End
step "type 3 letters at the end" keys x y z
step "Ctrl+Home" keys ctrl+Home
step "type 3 letters at the start" keys x y z
middle
sleep 1
step "10 PageDowns from the middle" keys Next Next Next Next Next Next Next Next Next Next
step "6 Ctrl+Z" keys ctrl+z ctrl+z ctrl+z ctrl+z ctrl+z ctrl+z
wheel() { # notches down over the middle of the pane
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove --window "$win" $(((WIDTH - 337) / 2)) $((134 + (HEIGHT - 153) / 2))
  xdotool click --repeat "$1" --delay 20 5
}
step "wheel, 30 notches down" wheel 30
# START is ten tab stops on from the pane, then SAVE.
for _ in $(seq 10); do xdotool key --clearmodifiers Tab; sleep 0.05; done
xdotool key --clearmodifiers space
wait_line "task: START finished"
wait_prefix "Total replacements: " 10
start_ms=$(awk "BEGIN { print $(at "task: START finished") - $(at "task: START started on the worker") }")
sleep 0.3
xdotool key --clearmodifiers space
wait_line "task: SAVE finished"
wait_prefix "Saved as: " 10
save_ms=$(awk "BEGIN { print $(at "task: SAVE finished") - $(at "task: SAVE started on the worker") }")
wmctrl -c CULVANE
wait "$app" || fail "the program ended with status $?"
kill -TERM "$pinger" 2>/dev/null || true
wait "$pinger" || true
rss_kb=$(tail -1 "$work/rss")
[ -s "$input.txt" ] || fail "nothing saved"

echo "== the window on a ${mb} MB file ($size bytes, $(wc -l < "$input") lines), $(nproc) processors${ACCESSIBILITY:+, accessibility on}"
printf '%-34s %10s\n' "window visible after" "${visible_ms} ms"
if [ -n "$view" ]; then
  printf '%-34s %10s\n' "first lines painted after" "${painted_ms} ms (from the start)"
  printf '%-34s %10s\n' "index complete after opening" "${indexed_ms} ms"
fi
printf '%-34s %10s\n' "load" "${load_ms} ms${view:+ (file view)}"
printf '%-34s %10s\n' "START" "${start_ms} ms"
printf '%-34s %10s\n' "SAVE" "${save_ms} ms"
total=$(awk "BEGIN { print $load_ms + $start_ms + $save_ms }")
printf '%-34s %10s\n' "load + START + SAVE" "${total} ms"
printf '%-34s %10s\n' "grep -F -i -v, same filter" "${grep_ms} ms"
awk -v t="$total" -v g="$grep_ms" 'BEGIN { printf "%-34s %10.2f\n", "ratio (load+START+SAVE)/grep", t / g }'
for s in "${steps[@]}"; do printf '%-34s %10s\n' "${s%%|*}" "${s##*|} ms without answer"; done
printf '%-34s %10s\n' "longest unanswered ping" "$(awk 'NR == 1 { print $6 }' "$work/ping") ms ($(awk 'NR == 1 { print $2 " pings, " $4 " answered" }' "$work/ping"))"
awk -v r="$rss_kb" -v s="$size" 'BEGIN { printf "%-34s %10s\n", "peak RSS", sprintf("%.0f MB (%.2f x file)", r / 1024, r * 1024 / s) }'
if [ -n "${VERBOSE:-}" ]; then
  echo "-- pings sent $(awk "BEGIN { print $visible_ms }") ms after the start; long waits:"
  tail -n +2 "$work/ping"
  echo "-- program log (seconds since its start):"
  grep -v ' Invalid path!$' "$log"
fi
