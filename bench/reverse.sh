#!/usr/bin/env bash
# The memory of culvane-cli --reverse keeping every line of a large file, run by hand:
#   bench/reverse.sh [SIZE_MB] [RUNS]      (defaults: 1024 MB, 1 run each)
# Generates SIZE_MB of short LF lines that all hold "alpha" or "omega" (culvane-gen-text, fixed
# seed) and keeps every one of them in reverse order, from the file and from a pipe
# (cat FILE | culvane-cli -). Prints the median wall time and the peak memory
# (/usr/bin/time -v, "Maximum resident set size") of each case. From the file the kept lines
# wait as their places in it and are read again at the end; from a pipe as their bytes, in an
# unnamed temporary file in TMPDIR (else /tmp) past 64 MiB, which needs the file's size free.
# The target: within 256 MiB whatever the size.
# BASE=path runs another build of culvane-cli (e.g. one of an older commit) on the same files,
# each of its runs next to one of this build's, and gives the ratios of this build to it.
# The files go to BENCH_DIR (default /tmp) and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
runs=${2:-1}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_BENCH=ON -DCULVANE_GUI=OFF >/dev/null
cmake --build build/bench --target culvane-cli culvane-gen-text >/dev/null
cli=$PWD/build/bench/cli/culvane-cli
gen=$PWD/build/bench/bench/culvane-gen-text
work=$(mktemp -d "${BENCH_DIR:-/tmp}/culvane-reverse.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$gen" "$mb" 100 42 > "$work/in.txt"
echo "input: $(stat -c %s "$work/in.txt") bytes in $(wc -l < "$work/in.txt") lines, every one kept"
builds=(this)
declare -A path=([this]=$cli)
if [ -n "${BASE:-}" ]; then
  builds+=(base)
  path[base]=$BASE
fi

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | sed '/^$/d' | sort -g | tail -1; }
args="-q --first alpha --second omega --reverse"
printf '%-22s %10s %10s\n' case "median s" "peak MiB"
for from in file pipe; do
  declare -A times=() peaks=() med=() peak=()
  for ((r = 1; r <= runs; r++)); do
    for b in "${builds[@]}"; do # interleaved, so that both see the same machine
      if [ "$from" = file ]; then
        cmd="${path[$b]} $args -o $work/out $work/in.txt"
      else
        cmd="cat $work/in.txt | ${path[$b]} $args - > $work/out"
      fi
      rm -f "$work/out"
      sync
      report=$( { /usr/bin/time -v sh -c "$cmd"; } 2>&1 )
      wall=$(echo "$report" | awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }')
      rss=$(echo "$report" | awk -F': ' '/Maximum resident set size/ { print $2 }')
      times[$b]+="$wall "
      peaks[$b]+="$rss "
    done
  done
  for b in "${builds[@]}"; do
    med[$b]=$(echo "${times[$b]}" | median)
    peak[$b]=$(echo "${peaks[$b]}" | maximum | awk '{ print $1 / 1024 }')
    printf '%-22s %10.2f %10.1f\n' "$b build, $from" "${med[$b]}" "${peak[$b]}"
  done
  if [ -n "${BASE:-}" ]; then
    echo "  this/base: time $(awk -v a="${med[this]}" -v b="${med[base]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')," \
      "peak memory $(awk -v a="${peak[this]}" -v b="${peak[base]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
  fi
done
