#!/usr/bin/env bash
# What saving costs before and after a change to the save, by hand: builds culvane-cli from
# BEFORE (a commit, default the one before the save journal) and from the working tree, then
# times both, taking turns run by run, saving a SIZE_MB text (a filter that matches no line,
# so the output is the input) in the two ways a save takes:
#   atomic    the target is a plain file of the user's: built beside it and renamed into place;
#   in place  the target has a second hard link: staged elsewhere, then written over in place.
# The streaming save timed here is the one the window's SAVE of a text shown from its file
# uses too. Prints each way's median wall time for both builds and the ratio after/before.
#   bench/save_journal.sh [SIZE_MB] [RUNS]   (defaults 1024 MB, 3 runs; BENCH_DIR, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
runs=${2:-3}
before=${BEFORE:-d5ab2dd}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
work=$(mktemp -d "${BENCH_DIR:-/tmp}/culvane-save-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

build() { # source dir, build dir
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_GUI=OFF >/dev/null
  cmake --build "$2" --target culvane-cli >/dev/null
}
# Both builds are kept under build/, so a second run builds only what changed.
rm -rf build/bench-save-before-src && mkdir -p build/bench-save-before-src
git archive "$before" | tar -x -C build/bench-save-before-src
build build/bench-save-before-src build/bench-save-before
build . build/bench-save
declare -A cli=([before]=build/bench-save-before/cli/culvane-cli [after]=build/bench-save/cli/culvane-cli)

# The text: lines of about 60 bytes, CR LF, none holding the search word.
head -c $((mb * 1024 * 1024)) < <(yes $'a line of a log file that the filter leaves as it is, 01234\r') \
  > "$work/in.txt"
export XDG_STATE_HOME="$work/state" TMPDIR="$work/staging"
mkdir -p "$TMPDIR"

declare -A times
for run in $(seq "$runs"); do
  for way in atomic inplace; do
    for build in before after; do
      rm -f "$work/target.txt" "$work/second"
      cp "$work/in.txt" "$work/target.txt"
      [ "$way" = inplace ] && ln "$work/target.txt" "$work/second"
      sync
      start=$(date +%s%N)
      "${cli[$build]}" -q --first zzzzzz -o "$work/target.txt" "$work/in.txt" >/dev/null
      end=$(date +%s%N)
      times[$way.$build]+="$(( (end - start) / 1000000 )) "
    done
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "== SAVE of ${mb} MB, median of ${runs} runs (ms); the machine may be shared"
printf '%-10s %10s %10s %8s\n' way before after ratio
for way in atomic inplace; do
  b=$(echo "${times[$way.before]}" | median)
  a=$(echo "${times[$way.after]}" | median)
  printf '%-10s %10s %10s %8.3f\n' "$way" "$b" "$a" "$(echo "$a / $b" | bc -l)"
done
