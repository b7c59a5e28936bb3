#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 30), starting from
# its seed corpus in fuzz/corpus/<name>/. New inputs go to a scratch copy, so the seeds in the
# repository change only by hand. A crash fails the run and leaves the input in build/fuzz/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCULVANE_FUZZ=ON -DCULVANE_GUI=OFF >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for t in "${targets[@]}"; do
  corpus="$home/corpus-$t"
  cp -r "fuzz/corpus/$t" "$corpus"
  echo "== $t for ${seconds} s"
  log="$home/$t.log"
  rc=0
  (cd build/fuzz && HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus") \
    >"$log" 2>&1 || rc=$?
  grep -E "^(stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|artifact_prefix)" "$log" || true
  if [ "$rc" != 0 ]; then
    tail -n 40 "$log" >&2
    echo "Fuzzing $t failed (exit $rc)" >&2
    exit 1
  fi
done
echo "Fuzzing: ${#targets[@]} targets, no failure"
