#!/usr/bin/env bash
# culvane-cli side by side with grep, ripgrep, ugrep, sed and GNU parallel, run by hand:
#   bench/side_by_side.sh [SIZE_MB] [RUNS]      (defaults: 1024 MB, 3 runs each)
# Generates, with a fixed seed, SIZE_MB of short log-like CR LF lines, about half of which
# hold "timeout" or "refused" in some letter case, and deletes those lines case-insensitively
# with each program, the programs taking turns run by run. Prints each program's median wall
# time and peak memory (/usr/bin/time -f %M), and the ratio of each one's time to grep's.
# culvane-cli is timed writing its file the way it always does (temporary file, fsync, rename),
# writing to standard output like the others, fed in pieces by `parallel --pipepart`, and as
# one split per processor (`parallel culvane-cli --split {}/N`), each read straight from the
# file.
# The same file compressed with gzip and zstd is then read by culvane-cli directly, by the
# decompressor piped into grep and into culvane-cli, and by `ugrep -z`. The outputs are
# compared.
# With FORMATS_MB set (e.g. FORMATS_MB=256) it then measures decompression per format (gzip,
# bzip2, xz, zstd) on a file of that size: culvane-cli reading the compressed file against the
# format's own decompressor piped into culvane-cli, and the decompressor alone, in MB/s of text.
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
gzip -c "$in" > "$in.gz"
zstd -q -T0 -c "$in" > "$in.zst"
echo "compressed: $(stat -c %s "$in.gz") bytes (gzip), $(stat -c %s "$in.zst") bytes (zstd)"

words="--first timeout --second refused"
grepwords="-F -i -v -e timeout -e refused"
declare -A cmd=(
  [culvane]="$cli -q $words -o $work/out.culvane $in >/dev/null"
  [culvane-stdout]="$cli -q $words -o - $in > $work/out.culvane-stdout 2>/dev/null"
  [grep]="grep $grepwords $in > $work/out.grep"
  [rg]="rg $grepwords $in > $work/out.rg"
  [ugrep]="ugrep $grepwords $in > $work/out.ugrep"
  [sed]="sed -e '/timeout/Id' -e '/refused/Id' $in > $work/out.sed"
  [parallel]="parallel --will-cite --pipepart -a $in --block 64M -k $cli -q $words - > $work/out.parallel 2>/dev/null"
  [parallel-split]="parallel --will-cite -k $cli -q $words --split {}/$(nproc) -o - $in ::: $(seq -s " " 0 $(($(nproc) - 1))) > $work/out.parallel-split 2>/dev/null"
  [culvane-gz]="$cli -q $words -o - $in.gz > $work/out.culvane-gz 2>/dev/null"
  [zcat-grep]="zcat $in.gz | grep $grepwords > $work/out.zcat-grep"
  [zcat-culvane]="zcat $in.gz | $cli -q $words - > $work/out.zcat-culvane 2>/dev/null"
  [ugrep-z-gz]="ugrep -z $grepwords $in.gz > $work/out.ugrep-z-gz"
  [culvane-zst]="$cli -q $words -o - $in.zst > $work/out.culvane-zst 2>/dev/null"
  [zstdcat-grep]="zstdcat $in.zst | grep $grepwords > $work/out.zstdcat-grep"
  [zstdcat-culvane]="zstdcat $in.zst | $cli -q $words - > $work/out.zstdcat-culvane 2>/dev/null"
  [ugrep-z-zst]="ugrep -z $grepwords $in.zst > $work/out.ugrep-z-zst"
)
order=(culvane grep culvane-stdout rg ugrep sed parallel parallel-split
       culvane-gz zcat-grep zcat-culvane ugrep-z-gz culvane-zst zstdcat-grep zstdcat-culvane ugrep-z-zst)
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
for name in "${order[@]}"; do
  cmp -s "$work/out.culvane" "$work/out.$name" || echo "warning: the output of $name differs from culvane-cli's"
done

# shellcheck source=stats.sh
source bench/stats.sh
for name in "${order[@]}"; do
  eval "med_${name//-/_}=$(echo "${times[$name]}" | median)"
done
printf '%-16s %10s %8s %12s   %s\n' program "median s" "x grep" "peak MiB" "runs (s)"
for name in "${order[@]}"; do
  eval "m=\$med_${name//-/_}"
  p=$(echo "${peaks[$name]}" | maximum)
  printf '%-16s %10.2f %8s %12.1f   %s\n' "$name" "$m" "$(ratio "$m" "$med_grep")" \
    "$(awk -v k="$p" 'BEGIN { print k / 1024 }')" "${times[$name]}"
done
echo "ratios (the target is at most 0.50 against grep):"
for other in grep rg ugrep sed; do
  eval "o=\$med_$other"
  echo "  culvane/$other: $(ratio "$med_culvane" "$o")   culvane-stdout/$other: $(ratio "$med_culvane_stdout" "$o")"
done
echo "compressed input (culvane-cli reading it / the other way):"
for f in gz zst; do
  dec=$([ $f = gz ] && echo zcat || echo zstdcat)
  eval "c=\$med_culvane_$f; g=\$med_${dec}_grep; d=\$med_${dec}_culvane; u=\$med_ugrep_z_$f"
  echo "  .$f: /$dec|grep $(ratio "$c" "$g")   /$dec|culvane-cli $(ratio "$c" "$d")   /ugrep -z $(ratio "$c" "$u")"
done

if [ -n "${FORMATS_MB:-}" ]; then
  rm -f "$work"/out.* "$in.gz" "$in.zst"
  "$gen" "$FORMATS_MB" 44 > "$in"
  bytes=$(stat -c %s "$in")
  echo "decompression on $bytes bytes of text, MB/s of text (median of $runs):"
  printf '  %-6s %10s %14s %12s %8s\n' format culvane-cli "tool|culvane" "tool alone" ratio
  for f in "gz:gzip -c:zcat" "bz2:bzip2 -c:bzcat" "xz:xz -T0 -c:xzcat" "zst:zstd -q -T0 -c:zstdcat"; do
    IFS=: read -r ext pack unpack <<<"$f"
    $pack "$in" > "$in.$ext"
    declare -A ft=()
    for ((r = 1; r <= runs; r++)); do
      for way in direct piped alone; do
        case $way in
          direct) c="$cli -q --first timeout --second refused -o - $in.$ext > /dev/null 2>&1" ;;
          piped) c="$unpack $in.$ext | $cli -q --first timeout --second refused - > /dev/null 2>&1" ;;
          alone) c="$unpack $in.$ext > /dev/null" ;;
        esac
        t=$( { /usr/bin/time -f "%e" sh -c "$c"; } 2>&1 | tail -1)
        ft[$way]+="$t "
      done
    done
    rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", (t > 0 ? b / 1e6 / t : 0) }'; }
    d=$(echo "${ft[direct]}" | median); p=$(echo "${ft[piped]}" | median); a=$(echo "${ft[alone]}" | median)
    printf '  %-6s %10s %14s %12s %8s\n' "$ext" "$(rate "$d")" "$(rate "$p")" "$(rate "$a")" "$(ratio "$p" "$d")"
    rm -f "$in.$ext"
  done
  echo "  (ratio: the piped time over culvane-cli's own; above 1 culvane-cli is faster)"
fi

if [ -n "${MEMORY_MB:-}" ]; then
  rm -f "$work"/out.* "$in"
  "$gen" "$MEMORY_MB" 43 > "$in"
  echo "peak memory of culvane-cli on $(stat -c %s "$in") bytes:"
  # Reverse mode with a word that few lines hold; bench/reverse.sh keeps every line.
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
