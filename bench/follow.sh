#!/usr/bin/env bash
# The following benchmark, run by hand: the real program under Xvfb with a window manager shows
# a generated log of SIZE_MB (short CR LF lines) read-only from the file, follows its end
# (Ctrl+End), and a writer appends log lines at RATE_MB per second for SECONDS seconds, in
# writes every 10 ms, noting the time and the file's size after each. The program's task log
# says when a look took the file to a new size ("task: view grew to N"); the window is pinged
# every 50 ms meanwhile. It prints:
#  - the latency from a write to the look that showed its bytes, median and worst, over every
#    write (the lines of whole 64 KiB blocks among them are counted by the index's workers and
#    reach the screen at the view's next poll, 100 ms at most, after that);
#  - the longest time the window left a ping unanswered while the writer wrote;
#  - the program's peak RSS.
#   bench/follow.sh [SIZE_MB [RATE_MB [SECONDS]]]   (defaults 1024, 50, 30; BUILD=folder to use
#   another build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
rate=${2:-50}
seconds=${3:-30}
source bench/window_session.sh

input=$work/app.log
"$build/bench/culvane-gen-log" "$mb" 42 > "$input"
printf '[User]\nPath=%s\n[FileView]\nThresholdMiB=1\n' "$input" > "$XDG_CONFIG_HOME/Culvane/settings.ini"

MESSAGE_PATTERN="%{time yyyy-MM-ddTHH:mm:ss.zzz} %{message}" start_program
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
for _ in $(seq 6000); do grep -q " task: view indexed$" "$log" && break; sleep 0.1; done
grep -q " task: view indexed$" "$log" || fail "the file was not indexed"
sleep 1
xdotool key --clearmodifiers ctrl+End
sleep 0.5

start_pinger
# The writer: RATE_MB per second in writes every 10 ms, each of whole log lines.
python3 - "$input" "$rate" "$seconds" > "$work/writes" <<'PY'
import os, sys, time
path, rate, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
fd = os.open(path, os.O_WRONLY | os.O_APPEND)
per_write = int(rate * 1e6 / 100)
line = b"2026-12-17T09:00:00.000 INFO worker 17 request served in 12 ms, nothing refused\r\n"
block = line * (per_write // len(line) + 1)
start = time.time()
k = 0
while time.time() - start < seconds:
    os.write(fd, block[: per_write - per_write % len(line)])
    size = os.fstat(fd).st_size
    print(f"{time.time() * 1000:.1f} {size}")
    k += 1
    pause = start + k * 0.01 - time.time()
    if pause > 0:
        time.sleep(pause)
PY
sleep 1
kill -TERM "$pinger" 2>/dev/null || true
wait "$pinger" || true
wmctrl -c CULVANE
wait "$app" || fail "the program ended with status $?"
rss_kb=$(tail -1 "$work/rss")

python3 - "$log" "$work/writes" "$work/answers" <<'PY'
import datetime, statistics, sys
log, writes, answers = sys.argv[1:4]
shown = []  # (ms since the epoch, size)
for l in open(log):
    parts = l.split()
    if len(parts) >= 6 and parts[1:5] == ["task:", "view", "grew", "to"]:
        t = datetime.datetime.fromisoformat(parts[0]).replace(tzinfo=datetime.timezone.utc)
        shown.append((t.timestamp() * 1000, int(parts[5])))
ws = [tuple(map(float, l.split())) for l in open(writes)]
lat, missing, j = [], 0, 0
for t, size in ws:
    while j < len(shown) and shown[j][1] < size:
        j += 1
    if j == len(shown):
        missing += 1
        continue
    lat.append(max(0.0, shown[j][0] - t))
first = ws[0][0] if ws else 0
last = ws[-1][0] if ws else 0
waits = [float(l.split()[1]) for l in open(answers) if first <= float(l.split()[0]) <= last + 1000]
print(f"{'writes':34s} {len(ws):10d} ({(ws[-1][1] - ws[0][1]) / 1e6 if ws else 0:.0f} MB appended)")
if lat:
    print(f"{'write -> shown, median':34s} {statistics.median(lat):7.0f} ms")
    print(f"{'write -> shown, worst':34s} {max(lat):7.0f} ms")
print(f"{'writes never shown':34s} {missing:10d}")
print(f"{'longest ping wait while writing':34s} {max(waits) if waits else float('nan'):7.0f} ms")
PY
awk -v r="$rss_kb" 'BEGIN { printf "%-34s %7.0f MB\n", "peak RSS", r / 1024 }'
