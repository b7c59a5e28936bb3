#!/usr/bin/env bash
# culvane-cli --split against the single process, run by hand:
#   bench/split.sh [SIZE_MB] [N] [RUNS]      (defaults: 1024 MB, 8 splits, 3 runs each)
# Generates, with a fixed seed, SIZE_MB of log-like lines (as side_by_side.sh) and deletes the
# lines holding "timeout" or "refused":
# - on one processor (taskset -c 0): the whole file in one process, and its N splits run one
#   after another, the two taking turns run by run. Prints the median time of the single run
#   and of the splits' sum, their ratio (the splits read little beyond their shares, so near
#   1), and the peak memory of the single run and of the largest split.
# - with SLURM=1 (as root): the Slurm recipe of contrib/slurm (N array tasks and the join) on
#   the one-node cluster of cli/tests/slurm_cluster.sh, against the single process on every
#   processor, taking turns. The job is timed from its submission until its result is there
#   (not through sbatch --wait, whose polling would add up to its own interval).
# The joined outputs are compared with the single run's. The files go to BENCH_DIR (default
# /tmp) and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
n=${2:-8}
runs=${3:-3}
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_BENCH=ON -DCULVANE_GUI=OFF >/dev/null
cmake --build build/bench --target culvane-cli culvane-gen-log >/dev/null
cli=$PWD/build/bench/cli/culvane-cli
gen=$PWD/build/bench/bench/culvane-gen-log
recipe=$PWD/contrib/slurm
work=$(mktemp -d "${BENCH_DIR:-/tmp}/culvane-split.XXXXXX")
cleanup() {
  if declare -F stop_slurm_cluster >/dev/null; then stop_slurm_cluster; fi
  rm -rf "$work"
}
trap cleanup EXIT

in=$work/in.txt
"$gen" "$mb" 42 > "$in"
echo "input: $(stat -c %s "$in") bytes, $n splits, $runs runs each, taking turns"
words=(--first timeout --second refused)

# shellcheck source=stats.sh
source bench/stats.sh
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
timed() { # command... -> "seconds peak-KiB"
  { /usr/bin/time -f "%e %M" "$@" >/dev/null; } 2>&1 | tail -1
}

# A run on a one-line file: what starting a process costs, which the splits pay N times.
printf 'a\n' > "$work/tiny.txt"
single_t="" splits_t="" single_m="" split_m="" start_t=""
for ((r = 1; r <= runs; r++)); do
  line=$(timed taskset -c 0 "$cli" -q "${words[@]}" -o "$work/tiny.out" "$work/tiny.txt")
  start_t+="${line% *} "
  sync
  line=$(timed taskset -c 0 "$cli" -q "${words[@]}" -o "$work/whole" "$in")
  single_t+="${line% *} " single_m+="${line#* } "
  sum=0
  # Each split's output stays in its own file until all have run: joining them meanwhile
  # would leave the disk writing the joined file back while the next split is timed.
  for ((k = 0; k < n; k++)); do
    sync
    line=$(timed taskset -c 0 "$cli" -q --split "$k/$n" "${words[@]}" -o "$work/part.$k" "$in")
    sum=$(awk -v a="$sum" -v b="${line% *}" 'BEGIN { print a + b }')
    split_m+="${line#* } "
  done
  splits_t+="$sum "
  for ((k = 0; k < n; k++)); do cat "$work/part.$k"; done | cmp -s "$work/whole" - ||
    echo "warning: the joined splits differ from the whole run"
  rm -f "$work"/part.*
done
s=$(echo "$single_t" | median) p=$(echo "$splits_t" | median)
echo "one processor:"
printf '  %-26s %8.2f s   peak %8s MiB   runs (s): %s\n' "single process" "$s" \
  "$(mib "$(echo "$single_m" | maximum)")" "$single_t"
printf '  %-26s %8.2f s   peak %8s MiB   runs (s): %s\n' "$n splits, one after another" "$p" \
  "$(mib "$(echo "$split_m" | maximum)")" "$splits_t"
echo "  splits' sum / single: $(ratio "$p" "$s") (the target is at most 1.10)"
t=$(echo "$start_t" | median)
echo "  a process's start (a one-line file): $t s; the splits' sum less $n of them / single:" \
  "$(ratio "$(awk -v a="$p" -v b="$t" -v n="$n" 'BEGIN { print a - n * b }')" "$s")"

if [ "${SLURM:-0}" = 1 ]; then
  # shellcheck source=../cli/tests/slurm_cluster.sh
  source cli/tests/slurm_cluster.sh
  start_slurm_cluster "$work/cluster"
  export CULVANE_CLI=$cli
  slurm_t="" whole_t=""
  for ((r = 1; r <= runs; r++)); do
    sync
    line=$(timed "$cli" -q "${words[@]}" -o "$work/whole" "$in")
    whole_t+="${line% *} "
    rm -f "$work/result" "$work/result.count"
    sync
    start=$(date +%s.%N)
    bash "$recipe/submit.sh" -n "$n" "$in" "$work/result" "${words[@]}" >/dev/null
    until [ -e "$work/result.count" ]; do
      sleep 0.05
      if [ -z "$(squeue -h 2>/dev/null)" ] && [ ! -e "$work/result.count" ]; then
        echo "the Slurm job ended without a result" >&2
        exit 1
      fi
    done
    slurm_t+="$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') "
    cmp -s "$work/whole" "$work/result" || echo "warning: the Slurm result differs from the whole run"
    while [ -n "$(squeue -h 2>/dev/null)" ]; do sleep 0.1; done
  done
  w=$(echo "$whole_t" | median) j=$(echo "$slurm_t" | median)
  echo "every processor ($(nproc)):"
  printf '  %-26s %8.2f s   runs (s): %s\n' "single process" "$w" "$whole_t"
  printf '  %-26s %8.2f s   runs (s): %s\n' "Slurm, $n tasks and join" "$j" "$slurm_t"
  echo "  Slurm / single: $(ratio "$j" "$w") (the target is at most 1.50)"
fi
