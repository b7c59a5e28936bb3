#!/usr/bin/env bash
#SBATCH --job-name=culvane-join
#SBATCH --ntasks=1
# The join after an array of culvane-split.sbatch tasks: joins their parts into OUTPUT and
# sums their counts.
#
#   sbatch --dependency=afterok:ARRAY_JOB --kill-on-invalid-dep=yes \
#     culvane-join.sbatch INPUT PARTS N OUTPUT [the tasks' culvane-cli options]
#
# The parts are joined in order, 0 to N-1; with --reverse last to first, the signature that
# only part 0 begins with (the input's, if it has one) moved to the front. OUTPUT is written
# under a temporary name beside it and renamed into place only once every part is there and
# joined, so it is never a partial result; a missing part fails the job and leaves no OUTPUT.
# The total count is printed as "Total replacements: N" (to the job's output file) and
# written to OUTPUT.count; with --count-only no OUTPUT is made. PARTS is removed at the end.
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: culvane-join.sbatch INPUT PARTS N OUTPUT [culvane-cli options]" >&2
  exit 2
fi
input=$1 parts=$2 n=$3 output=$4
shift 4
reverse=0 count_only=0
for option in "$@"; do
  case $option in
    --reverse) reverse=1 ;;
    --count-only) count_only=1 ;;
  esac
done

total=0
for ((k = 0; k < n; k++)); do
  if [ ! -f "$parts/count.$k" ] || { [ $count_only = 0 ] && [ ! -f "$parts/part.$k" ]; }; then
    echo "culvane-join: part $k of $n is missing: a task failed; $output not written" >&2
    exit 1
  fi
  count=$(sed -n 's/^Total replacements: \([0-9]*\)$/\1/p' "$parts/count.$k")
  if [ -z "$count" ]; then
    echo "culvane-join: no count in $parts/count.$k; $output not written" >&2
    exit 1
  fi
  total=$((total + count))
done

tmp=""
trap 'if [ -n "$tmp" ]; then rm -f "$tmp"; fi' EXIT
if [ $count_only = 0 ]; then
  tmp=$(mktemp "$(dirname "$output")/.$(basename "$output").XXXXXX")
  if [ $reverse = 0 ]; then
    for ((k = 0; k < n; k++)); do cat "$parts/part.$k"; done > "$tmp"
  else
    # The signature the input starts with, which split 0 alone wrote.
    signature=0
    case $(head -c 3 "$input" | od -An -tx1 | tr -d ' \n') in
      efbbbf) signature=3 ;;
      fffe* | feff*) signature=2 ;;
    esac
    {
      head -c "$signature" "$parts/part.0"
      for ((k = n - 1; k > 0; k--)); do cat "$parts/part.$k"; done
      tail -c +$((signature + 1)) "$parts/part.0"
    } > "$tmp"
  fi
  sync "$tmp"
  chmod 0644 "$tmp"
  mv "$tmp" "$output"
  tmp=""
fi
printf '%s\n' "$total" > "$output.count"
echo "Total replacements: $total"
rm -rf "$parts"
