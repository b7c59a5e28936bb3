#!/usr/bin/env bash
#SBATCH --job-name=culvane-split
#SBATCH --ntasks=1
# One task of an array job: filters split $SLURM_ARRAY_TASK_ID of $SLURM_ARRAY_TASK_COUNT of
# INPUT, a file on a file system every node sees, read by position (culvane-cli --split).
#
#   sbatch --array=0-7 culvane-split.sbatch INPUT PARTS [culvane-cli options]
#
# Task K writes PARTS/part.K (the filtered lines; none with --count-only) and PARTS/count.K
# (its count). Each appears whole or not at all: culvane-cli saves under a temporary name and
# renames, and the count is renamed into place after the part. A task that fails exits
# non-zero and leaves neither, so the array job fails and a join that depends on it with
# afterok never runs. CULVANE_CLI names the program (default: culvane-cli on PATH).
set -euo pipefail
if [ $# -lt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-N culvane-split.sbatch INPUT PARTS [culvane-cli options]" >&2
  exit 2
fi
input=$1 parts=$2
shift 2
k=$SLURM_ARRAY_TASK_ID n=$SLURM_ARRAY_TASK_COUNT
count_tmp="$parts/.count.$k.$$"
trap 'rm -f "$count_tmp"' EXIT
# The count goes to standard output ("Total replacements: N"), the part to its own file.
"${CULVANE_CLI:-culvane-cli}" -q --split "$k/$n" "$@" -o "$parts/part.$k" "$input" \
  > "$count_tmp"
mv "$count_tmp" "$parts/count.$k"
