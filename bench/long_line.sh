#!/usr/bin/env bash
# culvane-cli on one very long line against the same bytes in short lines, run by hand:
#   bench/long_line.sh [SIZE_MB] [RUNS]      (defaults: 1024 MB, 1 run each)
# Generates SIZE_MB of short LF lines (culvane-gen-text, fixed seed) and a second file holding
# the same bytes with the line ends taken out, as one line ended by CR LF. Each is filtered
# from the file and from a pipe (cat FILE | culvane-cli -), deleting the lines that hold a word
# the text does not hold, so that every byte is written out again; then once more with a word
# the text holds ("alpha"), so that the long line matches and is deleted. Prints the median
# wall time and the peak memory (/usr/bin/time -f %M) of each case, and the ratio of the long
# line's time to the short lines'. The targets: a long line within twice the short lines' time
# and within 64 MiB.
# CLI=path times another build of culvane-cli (e.g. one of an older commit) on the same files.
# The files go to BENCH_DIR (default /tmp) and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
runs=${2:-1}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_BENCH=ON -DCULVANE_GUI=OFF >/dev/null
cmake --build build/bench --target culvane-cli culvane-gen-text >/dev/null
cli=${CLI:-$PWD/build/bench/cli/culvane-cli}
gen=$PWD/build/bench/bench/culvane-gen-text
work=$(mktemp -d "${BENCH_DIR:-/tmp}/culvane-long.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$gen" "$mb" 10 42 > "$work/short.txt"
{ tr -d '\n' < "$work/short.txt"; printf '\r\n'; } > "$work/long.txt"
echo "input: $(stat -c %s "$work/short.txt") bytes in $(wc -l < "$work/short.txt") lines," \
  "and $(stat -c %s "$work/long.txt") bytes in one line; culvane-cli: $cli"

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | sed '/^$/d' | sort -g | tail -1; }
printf '%-30s %10s %10s\n' case "median s" "peak MiB"
for word in zzqx alpha; do
  for from in file pipe; do
    declare -A med=()
    for shape in short long; do
      in=$work/$shape.txt
      if [ "$from" = file ]; then
        cmd="$cli -q --first $word -o $work/out $in >/dev/null"
      else
        cmd="cat $in | $cli -q --first $word - > $work/out 2>/dev/null"
      fi
      times='' peaks=''
      for ((r = 1; r <= runs; r++)); do
        rm -f "$work/out"
        sync
        line=$( { /usr/bin/time -f "%e %M" sh -c "$cmd"; } 2>&1 | tail -1)
        times+="${line% *} "
        peaks+="${line#* } "
      done
      med[$shape]=$(echo "$times" | median)
      printf '%-30s %10.2f %10.1f\n' "$shape lines, $from, --first $word" "${med[$shape]}" \
        "$(echo "$peaks" | maximum | awk '{ print $1 / 1024 }')"
    done
    echo "  ratio long/short: $(awk -v a="${med[long]}" -v b="${med[short]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
  done
done
