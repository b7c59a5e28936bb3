#!/usr/bin/env bash
# The count benchmark, run by hand: the real program under Xvfb with a window manager, on a
# generated log of SIZE_MB (about half of its lines hold "timeout" or "refused" in some letter
# case), shown by the file view (a file of 256 MiB or more is, by default; THRESHOLD_MB=0 loads
# it into the editor pane instead). The stored settings name the file and the words, so the
# window counts the lines START would touch as soon as the text is shown (while the view still
# indexes it); once the index (or the pane's load) is complete a word is changed (Tab into the
# second word's box, one letter typed) and the window counts again. Meanwhile the window is
# pinged every 50 ms. culvane-cli --count-only with the same words runs before the window,
# around the second count and after the window, on the file in the page cache. It prints:
#  - each count's time (from the program's task log: "count started" to "count finished") and
#    culvane-cli --count-only's (the mean of the two runs nearest to it: before the window for
#    the first, just before and after the second), and their ratios;
#  - that both counts equal culvane-cli's;
#  - the longest time the window left a ping unanswered, and the program's peak RSS;
#  - with VERBOSE=1, every culvane-cli run's time and the program's task log.
#   bench/count.sh [SIZE_MB]   (default 1024; BUILD=folder to use another build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
source bench/window_session.sh

input=$work/in.txt
"$build/bench/culvane-gen-log" "$mb" 42 > "$input"
size=$(stat -c %s "$input")
window_settings "$input" refuse

# culvane-cli's count of the same words; prints "<ms> <count>".
cli_count() { # second word
  local t0 out
  t0=$(now_ms)
  out=$("$cli" --first timeout --second "$1" --count-only --quiet "$input" 2>&1)
  echo "$(($(now_ms) - t0)) $(echo "$out" | grep -o '[0-9]*$' | tail -1)"
}
cat "$input" > /dev/null
read -r cli1_ms cli1_count < <(cli_count refuse)
read -r cli2_ms cli2_count < <(cli_count refused)

nth() { # message prefix, n: the time of its n-th line
  awk -v m="$1" -v n="$2" '{ t = $1; $1 = ""; sub(/^ /, ""); if (index($0, m) == 1 && ++k == n) { print t * 1000; exit } }' "$log"
}
# The milliseconds the n-th count to finish took: from the last count started before it (a count
# that the options' change replaced is no count's start).
took() { # n
  awk -v n="$1" '{ t = $1; $1 = ""; sub(/^ /, "") }
    $0 == "task: count started" { s = t }
    index($0, "task: count finished ") == 1 && ++k == n { print (t - s) * 1000; exit }' "$log"
}
nth_text() { # message prefix, n: the rest of its n-th line
  awk -v m="$1" -v n="$2" '{ $1 = ""; sub(/^ /, ""); if (index($0, m) == 1 && ++k == n) { print substr($0, length(m) + 1); exit } }' "$log"
}
wait_nth() { # message prefix, n, seconds
  for _ in $(seq $((${3:-600} * 10))); do [ -n "$(nth "$1" "$2")" ] && return 0; sleep 0.1; done
  fail "'$1' not logged $2 times"
}

start_program
start_pinger
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true

wait_nth "task: count finished " 1
first_ms=$(took 1)
first_count=$(nth_text "task: count finished " 1)
# The view's index complete, or the pane's load done (THRESHOLD_MB=0 sends the file there).
for _ in $(seq 6000); do
  grep -q -e " task: view indexed$" -e " task: load finished$" "$log" && break
  sleep 0.1
done
where="file view"; grep -q " task: view indexed$" "$log" || where="editor pane"
sleep 1
# culvane-cli right before and after the second count, the window idle meanwhile: the machine's
# load then is the count's.
read -r cli5_ms _ < <(cli_count refused)
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true
# From the view (or the pane): the path box, the start word's box, the second word's box;
# "refuse" becomes "refused".
for _ in 1 2 3; do xdotool key --clearmodifiers Tab; sleep 0.1; done
xdotool key --clearmodifiers End d
wait_nth "task: count finished " 2
second_ms=$(took 2)
second_count=$(nth_text "task: count finished " 2)
read -r cli6_ms _ < <(cli_count refused)
sleep 0.5
wmctrl -c CULVANE
wait "$app" || fail "the program ended with status $?"
kill -TERM "$pinger" 2>/dev/null || true
wait "$pinger" || true
read -r cli3_ms _ < <(cli_count refuse)
read -r cli4_ms _ < <(cli_count refused)
rss_kb=$(tail -1 "$work/rss")
# Each count against the two culvane-cli runs nearest to it in time (the machine may be shared).
cliA=$(((cli1_ms + cli2_ms) / 2))
cliB=$(((cli5_ms + cli6_ms) / 2))

echo "== the count on a ${mb} MB file ($size bytes) in the $where, $(nproc) processors"
printf '%-44s %12s\n' "first count (as the text is shown)" "${first_ms} ms"
printf '%-44s %12s\n' "culvane-cli --count-only, same words" "${cliA} ms"
awk -v a="$first_ms" -v b="$cliA" 'BEGIN { printf "%-44s %12.2f\n", "ratio", a / b }'
printf '%-44s %12s\n' "second count (index or load complete)" "${second_ms} ms"
printf '%-44s %12s\n' "culvane-cli --count-only, same words" "${cliB} ms"
awk -v a="$second_ms" -v b="$cliB" 'BEGIN { printf "%-44s %12.2f\n", "ratio", a / b }'
printf '%-44s %12s\n' "counts (window / culvane-cli)" "$first_count/$cli1_count, $second_count/$cli2_count"
[ "$first_count" = "$cli1_count" ] && [ "$second_count" = "$cli2_count" ] || fail "the counts differ"
printf '%-44s %12s\n' "longest unanswered ping" "$(awk 'NR == 1 { print $6 }' "$work/ping") ms ($(awk 'NR == 1 { print $2 " pings, " $4 " answered" }' "$work/ping"))"
awk -v r="$rss_kb" 'BEGIN { printf "%-44s %12s\n", "peak RSS", sprintf("%.0f MB", r / 1024) }'
if [ -n "${VERBOSE:-}" ]; then
  echo "-- culvane-cli runs (ms): $cli1_ms $cli2_ms (before), $cli5_ms $cli6_ms (around the second count), $cli3_ms $cli4_ms (after)"
  echo "-- long waits for a ping:"
  tail -n +2 "$work/ping"
  echo "-- program log (seconds since its start):"
  grep ' task: ' "$log"
fi
