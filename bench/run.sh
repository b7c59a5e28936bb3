#!/usr/bin/env bash
# Benchmarks, run by hand. Builds a release build of the core and the batch command, then
#  1. times the filter pass (delete, replace, reverse with 0, 50 and 100 % of lines matching),
#     loading and saving on a generated text of SIZE_MB, with a plain copy of the same text as
#     the baseline, and prints each as a ratio to that baseline;
#  2. generates a SIZE_MB file (fixed seed) and times culvane-cli against grep -F -i -v and sed
#     doing the same delete (two words, OR, case-insensitive) with hyperfine, printing the
#     ratio culvane/grep, and the peak memory of each from /usr/bin/time -v.
#   bench/run.sh [SIZE_MB]   (default 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_BENCH=ON -DCULVANE_GUI=OFF >/dev/null
cmake --build build/bench --target culvane-bench culvane-gen-text culvane-cli >/dev/null
work=$(mktemp -d /tmp/culvane-bench.XXXXXX)
trap 'rm -rf "$work" /tmp/culvane-bench-*.txt' EXIT

echo "== Core, ${mb} MB of text (as UTF-8); baseline: copying the text once"
CULVANE_BENCH_MB=$mb build/bench/bench/culvane-bench --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { next }
           { gsub(/"/, "", $1); name[NR] = $1; t[NR] = $3 }
           $1 == "BM_CopyText/iterations:3" { base = $3 }
           END { printf "%-40s %12s %8s %10s\n", "benchmark", "ms", "GB/s", "ratio";
                 for (i in name) if (base > 0)
                   printf "%-40s %12.1f %8.2f %10.2f\n", name[i], t[i], ('"$mb"' / 1024) / (t[i] / 1000), t[i] / base }' |
  sort

echo
echo "== culvane-cli against grep and sed on a ${mb} MB file (delete lines holding alpha or omega)"
build/bench/bench/culvane-gen-text "$mb" 10 42 > "$work/in.txt"
size=$(stat -c %s "$work/in.txt")
cli=build/bench/cli/culvane-cli
hyperfine --warmup 1 --runs 3 --export-csv "$work/times.csv" \
  -n culvane "$cli --first alpha --second omega -o $work/out.culvane $work/in.txt" \
  -n grep "grep -F -i -v -e alpha -e omega $work/in.txt > $work/out.grep" \
  -n sed "sed -e '/alpha/Id' -e '/omega/Id' $work/in.txt > $work/out.sed" >/dev/null
awk -F, 'NR > 1 { mean[$1] = $2 }
         END { printf "%-10s %10s\n", "command", "mean s"; for (c in mean) printf "%-10s %10.3f\n", c, mean[c];
               printf "ratio culvane/grep: %.2f\n", mean["culvane"] / mean["grep"];
               printf "ratio culvane/sed:  %.2f\n", mean["culvane"] / mean["sed"] }' "$work/times.csv"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }'; }
c=$(peak "$cli" --first alpha --second omega -o "$work/out.culvane" "$work/in.txt")
g=$(peak sh -c "grep -F -i -v -e alpha -e omega $work/in.txt > $work/out.grep")
echo "peak memory: culvane ${c} kB ($(awk -v c="$c" -v s="$size" 'BEGIN { printf "%.2f", c * 1024 / s }') x file size), grep ${g} kB"
