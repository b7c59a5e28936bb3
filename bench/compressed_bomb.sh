#!/usr/bin/env bash
# The window's memory on a compressed bomb, run by hand: SIZE_MB of empty lines
# (`head -c SIZE_MB MiB /dev/zero | tr '\0' '\n'`) compressed with gzip, named in the settings
# so that the program loads it at start (offscreen). It prints the program's peak RSS once the
# load is done (the view's index complete, or the pane's load finished), and the time the load
# took. THRESHOLD_MB sets the file-view threshold; THRESHOLD_MB=0 loads the text straight into
# the editor, as every compressed file was loaded before the route: run both in one go to have
# a baseline in the same run. A run past LIMIT_MB of RSS (default 4096) is ended there. LINE=1
# makes the text one line of SIZE_MB (the letter x); FORMAT=zstd compresses it with zstd.
#   bench/compressed_bomb.sh [SIZE_MB]   (default 1024; BUILD=folder to use another build)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-1024}
limit_mb=${LIMIT_MB:-4096}
build=${BUILD:-build/bench-window}
if [ -z "${BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target culvane >/dev/null
fi
program=$(realpath "$build/app/culvane")
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/culvane-bomb.XXXXXX")
app=
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Culvane"
input=$work/lf.gz
if [ -n "${LINE:-}" ]; then fill='x' text='one line'; else fill='\n' text='empty lines'; fi
head -c "${mb}M" /dev/zero | tr '\0' "$fill" | ${FORMAT:-gzip} -c > "$input"
cat > "$XDG_CONFIG_HOME/Culvane/settings.ini" <<INI
[User]
Path=$input
${THRESHOLD_MB:+[FileView]
ThresholdMiB=$THRESHOLD_MB}
INI
log=$work/program.log
t0=$(date +%s%N)
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="culvane.task.debug=true" \
  "$program" 2>"$log" &
app=$!
peak=0
result=
while kill -0 "$app" 2>/dev/null; do
  rss=$(awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$app/status" 2>/dev/null || echo 0)
  [ "${rss:-0}" -gt "$peak" ] && peak=$rss
  if grep -q -e "task: view indexed" -e "task: load finished" "$log"; then
    result=done; break
  fi
  if [ "$peak" -gt "$limit_mb" ]; then result="ended past $limit_mb MiB"; break; fi
  sleep 0.1
done
ms=$((($(date +%s%N) - t0) / 1000000))
kind=pane; grep -q "task: view opened" "$log" && kind=view
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=
echo "$(stat -c %s "$input") bytes of ${FORMAT:-gzip}, $mb MiB of $text, threshold ${THRESHOLD_MB:-default}:" \
  "${result:-the program ended}, $kind, $ms ms, peak RSS $peak MiB"
