#!/usr/bin/env bash
# The Slurm recipe of contrib/slurm on a real one-node cluster: munged, slurmctld and slurmd are
# started as root with a configuration of their own in a temporary folder (their own socket,
# ports, state and spool, so nothing clashes with a system cluster), and the array and join jobs
# are submitted with sbatch --wait. Generated UTF-8 and UTF-16 files (with and without a
# signature, with lines past the long-line limit that cross split boundaries) are cut into 8
# splits; the joined result must equal a whole-file run byte for byte for delete, replace (with
# the CRLF word), reverse and count, and a job one of whose tasks fails must leave no result.
# The daemons started here are stopped by their process ids however the test ends.
#   slurm.sh path/to/culvane-cli path/to/contrib/slurm
# Exit status 77 (skipped) when it cannot run: not root. Slurm and munge missing is a failure:
# scripts/setup.sh installs them.
set -euo pipefail
cli=$(realpath "$1")
recipe=$(realpath "$2")
skip() { echo "SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" = 0 ] || skip "the daemons of a Slurm cluster start as root only"
for program in munged slurmctld slurmd sbatch sinfo; do
  command -v "$program" >/dev/null ||
    { echo "FAIL: $program is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# shellcheck source=slurm_cluster.sh
source "$(dirname "$0")/slurm_cluster.sh"
work=$(mktemp -d)
trap 'stop_slurm_cluster; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -20 "$log"; } >&2; done
  exit 1
}
start_slurm_cluster "$work" || fail "the cluster did not start"
mkdir "$work/data"
echo "Slurm cluster up: node $(hostname -s), $(nproc) processors"

cd "$work/data"
export CULVANE_CLI=$cli
# Lines of every length up to a few hundred bytes with CR LF, LF and lone CR ends, and, every
# so often, a line past 8 MiB holding a search word at its end, so that the 8 boundaries of a
# file of some tens of MiB fall inside long lines and between short ones alike.
awk 'BEGIN {
  srand(11);
  long = "x"; for (k = 0; k < 23; k++) long = long long; # 8 Mi bytes
  for (i = 0; i < 40000; i++) {
    line = "line " i;
    for (k = int(rand() * 20); k > 0; k--) line = line " w" int(rand() * 1000);
    if (i % 7 == 0) line = line " Timeout";
    if (i % 11 == 0) line = line " caf\303\251";
    if (i % 20000 == 5000) line = line long " refused";
    end = (i % 3 == 0) ? "\n" : (i % 97 == 0 ? "\r" : "\r\n");
    printf "%s%s", line, end;
  }
  printf "last line timeout";
}' > body.txt
{ printf '\xEF\xBB\xBF'; cat body.txt; } > utf8sig.txt
{ printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE body.txt; } > utf16le.txt
iconv -f UTF-8 -t UTF-16BE body.txt > utf16be-nosig.txt

# file and the options it is read with
files=("body.txt" "utf8sig.txt" "utf16le.txt" "utf16be-nosig.txt --encoding utf16be")
modes=("delete:--first timeout --second refused"
       "replace:--first timeout --second refused --replace CRLF"
       "reverse:--first timeout --reverse"
       "count:--first timeout --second refused --count-only")
for f in "${files[@]}"; do
  read -r file extra <<<"$f"
  for m in "${modes[@]}"; do
    name=${m%%:*}
    read -r -a args <<<"${m#*:} $extra"
    what="$file, $name"
    "$cli" -q "${args[@]}" -o whole "$file" > whole.status
    expected=$(sed -n 's/^Total replacements: //p' whole.status)
    rm -f result result.count
    started=$SECONDS
    bash "$recipe/submit.sh" -n 8 --wait "$file" result "${args[@]}" > submit.out ||
      fail "$what: the job failed: $(cat submit.out result.log 2>/dev/null)"
    [ "$(cat result.count)" = "$expected" ] ||
      fail "$what: count $(cat result.count), whole-file run $expected"
    grep -qx "Total replacements: $expected" result.log || fail "$what: no total in the job's log"
    if [ "$name" = count ]; then
      [ ! -e result ] || fail "$what: a count-only job wrote a result"
    else
      cmp -s whole result || fail "$what: the joined result differs from the whole-file run"
    fi
    [ -z "$(ls -A | grep '^\.result')" ] || fail "$what: parts or temporary files left: $(ls -A)"
    echo "ok: $what ($expected matching lines, $((SECONDS - started)) s)"
  done
done

# A task that fails: the array job fails, the join never runs, no result is left.
cat > failing-cli <<SH
#!/usr/bin/env bash
[ "\$SLURM_ARRAY_TASK_ID" = 3 ] && { echo "task 3 fails" >&2; exit 1; }
exec "$cli" "\$@"
SH
chmod +x failing-cli
rm -f result result.count
if CULVANE_CLI=$PWD/failing-cli bash "$recipe/submit.sh" -n 8 --wait body.txt result \
  --first timeout > submit.out 2>&1; then
  fail "a job with a failing task succeeded"
fi
grep -q "^join job .*: COMPLETED" submit.out && fail "the join of a failed array completed"
grep -q "^join job .*: [A-Z]" submit.out || fail "no state of the join: $(cat submit.out)"
[ ! -e result ] && [ ! -e result.count ] || fail "a job with a failing task left a result"
[ -z "$(ls -A | grep '^\.result\.' | grep -v '^\.result\.parts\.')" ] ||
  fail "a temporary result was left: $(ls -A)"
echo "ok: a failing task leaves no result ($(grep '^join job .*:' submit.out))"
echo "Slurm recipe: all checks passed"
