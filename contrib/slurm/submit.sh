#!/usr/bin/env bash
# Filters INPUT, a file on a file system every node sees, in N splits on a Slurm cluster: an
# array job of N culvane-split.sbatch tasks and a culvane-join.sbatch job that runs once they
# have all succeeded. Prints the two job ids.
#
#   submit.sh [-n N] [--wait] INPUT OUTPUT [culvane-cli options]
#
# -n N: the number of splits (default 8). --wait: returns when the join has ended, 0 only when
# it completed (a failed task cancels the join: non-zero). The parts wait in a hidden folder
# beside OUTPUT, with each task's log (task-K.log), removed by a join that succeeds. Slurm
# options for both jobs (a partition, an account) go in SBATCH_* variables, which sbatch
# reads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
n=8 wait=()
while [ $# -gt 0 ]; do
  case $1 in
    -n) n=$2; shift 2 ;;
    --wait) wait=(--wait); shift ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  echo "usage: submit.sh [-n N] [--wait] INPUT OUTPUT [culvane-cli options]" >&2
  exit 2
fi
input=$(realpath "$1") output=$(realpath "$2")
shift 2
parts=$(mktemp -d "$(dirname "$output")/.$(basename "$output").parts.XXXXXX")
array=$(sbatch --parsable --array=0-$((n - 1)) --output="$parts/task-%a.log" \
  "$here/culvane-split.sbatch" "$input" "$parts" "$@")
echo "split job $array"
status=0
join=$(sbatch --parsable "${wait[@]}" --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --output="$output.log" "$here/culvane-join.sbatch" "$input" "$parts" "$n" "$output" "$@") ||
  status=$?
join=${join%%;*}
[ -n "$join" ] || exit $((status ? status : 1)) # not even submitted
echo "join job $join"
if ((${#wait[@]})); then
  # A join cancelled because a task failed may end sbatch --wait with status 0: the job's
  # state tells.
  state=$(scontrol show job -o "$join" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
  echo "join job $join: ${state:-unknown}"
  [ "$state" = COMPLETED ]
fi
