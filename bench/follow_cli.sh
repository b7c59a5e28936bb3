#!/usr/bin/env bash
# culvane-cli --follow on a log that grows fast, run by hand:
#   bench/follow_cli.sh [SIZE_MB] [RATE_MB_S] [SECONDS] [RUNS]
#   (defaults: 1024 MB, 50 MB/s, 30 s, 3 plain runs)
# Generates SIZE_MB of log lines (culvane-gen-log, fixed seed), starts
# culvane-cli --follow --first req= -o - on it, and once the file as it stood has been
# filtered, appends RATE_MB_S megabytes of log lines a second to it for SECONDS seconds, in
# writes every 10 ms, each ending in a probe line that holds the time of its write. Every log
# line holds "req=" and is deleted, so the output is the probe lines alone, and a reader of it
# (which on a shared machine would otherwise compete with the follower) notes, for every probe
# line, the time from its write to its arrival with little work of its own. Then nothing is
# written for 10 s and the follower's processor time meanwhile is read (/proc/PID/stat), then it
# is stopped by SIGINT. Prints the latency (median, 99th percentile, worst), the processor use
# while idle, and the peak memory (VmHWM) of the follower. The targets: every line within
# 250 ms, idle processor use close to zero, memory within 256 MiB.
# Then times RUNS plain runs (no --follow, --first timeout, to standard output, which is
# /dev/null: the filter's time without the disk's) over the generated file, and with BASE=path
# (e.g. a build of the commit before --follow) the same runs of that build, interleaved, and
# gives the ratio: following adds nothing to a plain run.
# The files go to BENCH_DIR (default /tmp) and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/stats.sh
mb=${1:-1024}
rate=${2:-50}
secs=${3:-30}
runs=${4:-3}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_BENCH=ON -DCULVANE_GUI=OFF >/dev/null
cmake --build build/bench --target culvane-cli culvane-gen-log >/dev/null
cli=$PWD/build/bench/cli/culvane-cli
gen=$PWD/build/bench/bench/culvane-gen-log
work=$(mktemp -d "${BENCH_DIR:-/tmp}/culvane-follow.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config" "$work/home/.state"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.state

"$gen" "$mb" 42 > "$work/plain.log"
cp "$work/plain.log" "$work/app.log"
echo "input: $(stat -c %s "$work/app.log") bytes, then $rate MB/s for $secs s"

python3 - "$cli" "$work" "$rate" "$secs" <<'EOF'
import os, signal, statistics, subprocess, sys, threading, time

cli, work, rate, secs = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
log = os.path.join(work, "app.log")
with open(log, "ab") as f:
    f.write(b"READY the file as it stood ends here\r\n")
follower = subprocess.Popen(
    [cli, "-q", "--first", "req=", "--line-ends", "lf", "-o", "-", "--follow", log],
    stdout=subprocess.PIPE, stderr=open(os.path.join(work, "notes"), "wb"))
latencies, ready = [], threading.Event()

def read():
    fd, tail = follower.stdout.fileno(), b""
    while True:
        got = os.read(fd, 1 << 16)
        if not got:
            return
        now = time.monotonic_ns()
        *lines, tail = (tail + got).split(b"\n")
        for line in lines:
            if line.startswith(b"PROBE "):
                latencies.append((now - int(line[6:])) / 1e6)
            elif line.startswith(b"READY"):
                ready.set()

reader = threading.Thread(target=read)
reader.start()
started = time.monotonic()
ready.wait()
print(f"the file as it stood filtered in {time.monotonic() - started:.1f} s")

# Log lines to append, whole lines from the file's start, about one write's worth.
per_write = int(rate * (1 << 20) * 0.01)
with open(log, "rb") as f:
    block = f.read(per_write + 200)
block = block[: block.rfind(b"\n", 0, per_write) + 1]
out = os.open(log, os.O_WRONLY | os.O_APPEND)
t0 = time.monotonic()
n, written = 0, 0
while (elapsed := time.monotonic() - t0) < secs:
    n += 1
    pause = t0 + n * 0.01 - time.monotonic()
    if pause > 0:
        time.sleep(pause)
    written += os.write(out, block + b"PROBE %d\r\n" % time.monotonic_ns())
os.close(out)
print(f"appended {written / (1 << 20):.0f} MB in {time.monotonic() - t0:.1f} s "
      f"({written / (1 << 20) / (time.monotonic() - t0):.1f} MB/s)")

# Caught up, then idle for 10 s.
while len(latencies) < n and time.monotonic() - t0 < secs + 120:
    time.sleep(0.05)
def cpu_ticks():
    with open(f"/proc/{follower.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime
before = cpu_ticks()
time.sleep(10)
idle = (cpu_ticks() - before) / os.sysconf("SC_CLK_TCK") / 10 * 100
with open(f"/proc/{follower.pid}/status") as f:
    hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM")) / 1024
follower.send_signal(signal.SIGINT)
follower.wait()
reader.join()
notes = open(os.path.join(work, "notes")).read().strip().splitlines()
lat = sorted(latencies)
print(f"probe lines: {len(lat)} of {n} written")
if lat:
    print(f"latency write to output: median {statistics.median(lat):.1f} ms, "
          f"99th percentile {lat[int(len(lat) * 0.99)]:.1f} ms, worst {lat[-1]:.1f} ms")
print(f"processor use over 10 s idle: {idle:.2f} %")
print(f"peak memory (VmHWM): {hwm:.1f} MiB")
print(f"exit status {follower.returncode}; last note: {notes[-1] if notes else ''}")
EOF

# A plain run of the same file, this build against BASE's, interleaved.
builds=(this)
declare -A path=([this]=$cli)
if [ -n "${BASE:-}" ]; then
  builds+=(base)
  path[base]=$BASE
fi
declare -A times=() med=()
for ((r = 1; r <= runs; r++)); do
  for b in "${builds[@]}"; do
    start=$(date +%s.%N)
    "${path[$b]}" -q --first timeout -o - "$work/plain.log" >/dev/null 2>&1
    times[$b]+="$(echo "$(date +%s.%N) - $start" | bc) "
  done
done
for b in "${builds[@]}"; do
  med[$b]=$(echo "${times[$b]}" | median)
  printf 'plain run, %-5s build: median %.2f s of %s\n' "$b" "${med[$b]}" "${times[$b]}"
done
if [ -n "${BASE:-}" ]; then
  echo "  this/base: $(ratio "${med[this]}" "${med[base]}")"
fi
