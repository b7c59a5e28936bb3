#!/usr/bin/env bash
# The find benchmark, run by hand: the real program under Xvfb with a window manager shows a
# generated file of SIZE_MB of short CR LF log lines in its file view (the file is past the
# view's threshold), with a word that first occurs in its last megabyte. Once the file is
# indexed the script puts the caret at the text's start and presses F3 (the word comes from the
# stored settings), RUNS times, each time against `grep -F -b -m 1` finding the same first
# occurrence in the same run (the file in the page cache for both), interleaved. The window is
# pinged every 50 ms throughout. It prints each find's time (from the program's task log) and
# grep's, their ratio (median against median), the longest unanswered ping during the finds,
# and the program's peak RSS.
# With PANE=1 the file is loaded into the editor pane instead (the view's threshold 0), the
# pane's search measured the same way.
#   bench/find.sh [SIZE_MB] [RUNS]   (defaults 1024 MB, 3 runs; BUILD=folder for another build)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
runs=${2:-3}
source bench/window_session.sh

word=qzxjfindme
input=$work/in.txt
"$build/bench/culvane-gen-log" "$mb" 42 > "$input"
# The word's only line, a few thousand lines before the end.
{ printf '2026-12-17 08:00:00 the %s line\r\n' "$word"; "$build/bench/culvane-gen-log" 1 7; } >> "$input"
size=$(stat -c %s "$input")
cat > "$XDG_CONFIG_HOME/Culvane/settings.ini" <<INI
[WindowState]
width=900
height=600
[User]
Path=$input
[Find]
Text=$word
MatchCase=1
INI
pane=${PANE:-0}
where="the file view"
if [ "$pane" = 1 ]; then
  where="the editor pane"
  printf '[FileView]\nThresholdMiB=0\n' >> "$XDG_CONFIG_HOME/Culvane/settings.ini"
fi
shown=" task: view indexed$"
[ "$pane" = 1 ] && shown=" task: load finished$"

cat "$input" > /dev/null
grep_once() {
  local t0
  t0=$(date +%s%N)
  grep -F -b -m 1 "$word" "$input" > /dev/null
  echo $((($(date +%s%N) - t0) / 1000000))
}

# Milliseconds since the program's start of the n-th log line that begins with this message.
since() { awk -v m="$1" -v n="$2" '{ t = $1; $1 = ""; sub(/^ /, ""); if (index($0, m) == 1 && ++k == n) { print t * 1000; exit } }' "$log"; }
count() { grep -c " $1" "$log" || true; }

start_program
start_pinger
for _ in $(seq 6000); do grep -q "$shown" "$log" && break; sleep 0.1; done
grep -q "$shown" "$log" || fail "the file was not shown in $where"
sleep 1
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true
sleep 0.5

finds=() greps=() windows=()
for r in $(seq "$runs"); do
  greps+=("$(grep_once)")
  xdotool key --clearmodifiers ctrl+Home
  sleep 0.3
  w0=$(now_ms)
  xdotool key --clearmodifiers F3
  for _ in $(seq 6000); do [ "$(count 'task: find: ')" -ge "$r" ] && break; sleep 0.05; done
  windows+=("$w0:$(now_ms)")
  [ "$(count 'task: find: line')" -ge "$r" ] || fail "find $r gave no line"
  finds+=("$(awk "BEGIN { print $(since 'task: find: ' "$r") - $(since 'task: find started' "$r") }")")
  sleep 0.3
done
result=$(grep -m1 -o 'task: find: .*' "$log" | sed 's/task: find: //')
wmctrl -c CULVANE
wait "$app" || fail "the program ended with status $?"
kill -TERM "$pinger" 2>/dev/null || true
wait "$pinger" || true
rss_kb=$(tail -1 "$work/rss")
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
fm=$(median "${finds[@]}")
gm=$(median "${greps[@]}")
# The longest wait of the pings sent while a find ran (grep's runs between them are left out).
worst=0
for w in "${windows[@]}"; do
  m=$(awk -v a="${w%%:*}" -v b="${w##*:}" '$1 >= a && $1 <= b && $2 > m { m = $2 } END { print m + 0 }' "$work/answers")
  [ "$m" -gt "$worst" ] && worst=$m
done

echo "== find in $where, ${mb} MB file ($size bytes), $(nproc) processors, $runs runs"
printf '%-34s %s\n' "found" "$result"
printf '%-34s %s\n' "find (ms, each run)" "${finds[*]}"
printf '%-34s %s\n' "grep -F -b -m 1 (ms, each run)" "${greps[*]}"
awk -v f="$fm" -v g="$gm" 'BEGIN { printf "%-34s %10.2f\n", "ratio find/grep (medians)", f / g }'
printf '%-34s %10s\n' "longest unanswered ping in finds" "$worst ms"
awk -v r="$rss_kb" -v s="$size" 'BEGIN { printf "%-34s %10s\n", "peak RSS", sprintf("%.0f MB (%.2f x file)", r / 1024, r * 1024 / s) }'
