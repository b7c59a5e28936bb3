#!/usr/bin/env bash
# culvane-cli side by side with grep, ripgrep and sed, run by hand:
#   bench/side_by_side.sh [SIZE_MB] [RUNS]      (defaults: 1024 MB, 3 runs each)
# Generates, with a fixed seed, SIZE_MB of short log-like CR LF lines, about half of which
# hold "timeout" or "refused" in some letter case, and deletes those lines case-insensitively
# with each program, the programs taking turns run by run. Prints each program's median wall
# time and peak memory (/usr/bin/time -f %M), and the ratio of culvane-cli's time to each.
# culvane-cli is timed twice: writing its file the way it always does (temporary file, fsync,
# rename) and writing to standard output like the others. The outputs are compared.
# With MEMORY_MB set (e.g. MEMORY_MB=4096) it then also measures culvane-cli's peak memory on
# a file of that size in delete, replace, count-only and reverse mode.
# The files go to BENCH_DIR (default /tmp) and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
runs=${2:-3}
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_BENCH=ON -DCULVANE_GUI=OFF >/dev/null
cmake --build build/bench --target culvane-cli culvane-gen-log >/dev/null
cli=$PWD/build/bench/cli/culvane-cli
gen=$PWD/build/bench/bench/culvane-gen-log
work=$(mktemp -d "${BENCH_DIR:-/tmp}/culvane-side.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$gen" "$mb" 42 > "$work/in.txt"
in=$work/in.txt
echo "input: $(stat -c %s "$in") bytes, $(wc -l < "$in") lines, $(grep -c -i -F -e timeout -e refused "$in") to delete"

declare -A cmd=(
  [culvane]="$cli -q --first timeout --second refused -o $work/out.culvane $in >/dev/null"
  [culvane-stdout]="$cli -q --first timeout --second refused -o - $in > $work/out.culvane-stdout 2>/dev/null"
  [grep]="grep -F -i -v -e timeout -e refused $in > $work/out.grep"
  [rg]="rg -F -i -v -e timeout -e refused $in > $work/out.rg"
  [sed]="sed -e '/timeout/Id' -e '/refused/Id' $in > $work/out.sed"
)
order=(culvane grep culvane-stdout rg sed)
declare -A times peaks
for ((r = 1; r <= runs; r++)); do
  for name in "${order[@]}"; do
    rm -f "$work/out.$name"
    sync
    line=$( { /usr/bin/time -f "%e %M" sh -c "${cmd[$name]}"; } 2>&1 | tail -1)
    times[$name]+="${line% *} "
    peaks[$name]+="${line#* } "
  done
done
for name in culvane-stdout grep rg sed; do
  cmp -s "$work/out.culvane" "$work/out.$name" || echo "warning: the output of $name differs from culvane-cli's"
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | sed '/^$/d' | sort -g | tail -1; }
printf '%-16s %10s %12s   %s\n' program "median s" "peak MiB" "runs (s)"
for name in "${order[@]}"; do
  m=$(echo "${times[$name]}" | median)
  p=$(echo "${peaks[$name]}" | maximum)
  printf '%-16s %10.2f %12.1f   %s\n' "$name" "$m" "$(awk -v k="$p" 'BEGIN { print k / 1024 }')" "${times[$name]}"
  eval "med_${name//-/_}=$m"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "ratios (culvane-cli time / other; the target is at most 0.50 against grep):"
for other in grep rg sed; do
  eval "o=\$med_$other"
  echo "  culvane/$other: $(ratio "$med_culvane" "$o")   culvane-stdout/$other: $(ratio "$med_culvane_stdout" "$o")"
done

if [ -n "${MEMORY_MB:-}" ]; then
  rm -f "$work"/out.* "$in"
  "$gen" "$MEMORY_MB" 43 > "$in"
  echo "peak memory of culvane-cli on $(stat -c %s "$in") bytes:"
  # Reverse mode holds the lines it keeps, so it is measured with a word that few lines hold.
  words="--first timeout --second refused"
  for mode in "delete:$words" "replace:$words --replace X" "count-only:$words --count-only" \
              "reverse:--first w00 --second req=000 --reverse"; do
    name=${mode%%:*}
    args=${mode#*:}
    k=$( { /usr/bin/time -f "%M" sh -c "$cli -q $args -o $work/out $in >/dev/null"; } 2>&1 | tail -1)
    printf '  %-11s %8.1f MiB\n' "$name" "$(awk -v k="$k" 'BEGIN { print k / 1024 }')"
    rm -f "$work/out"
  done
fi
