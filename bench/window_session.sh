# Sourced by the benchmarks that drive the real window, from the repository's top folder. It
# builds the program, culvane-cli and the benchmarks' tools (and EXTRA_TARGETS) in $build
# (BUILD=folder, default build/bench-window, configured here as a release build with the
# benchmarks unless the folder named is configured already), and gives program and cli, fail and
# now_ms, the X session of scripts/xsession.sh (work, pids, DISPLAY), log (the program's log in
# the work folder), the per-user settings folder, and window_settings: window_settings INPUT
# SECOND_WORD [MORE] writes the stored settings that have the program load INPUT at its start,
# its words "timeout" (FIRST_WORD, when set) and SECOND_WORD, letter case ignored, in a 900 x
# 600 window, then the lines MORE; THRESHOLD_MB,
# when set, is the file-view threshold. start_program starts the program (app) with the task
# log in $log (each line led by the time since the start, or by MESSAGE_PATTERN's) and its peak
# RSS in $work/rss, and finds its window (win); start_pinger pings that window every 50 ms
# (pinger), its answers in $work/answers and its report in $work/ping.
build=${BUILD:-build/bench-window}
[ -n "${BUILD:-}" ] && [ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCULVANE_BENCH=ON >/dev/null
# shellcheck disable=SC2086 # EXTRA_TARGETS is a list
cmake --build "$build" -j2 --target culvane culvane-cli culvane-gen-log culvane-wm-ping \
  ${EXTRA_TARGETS:-} >/dev/null
program=$(realpath "$build/app/culvane")
cli=$(realpath "$build/cli/culvane-cli")
fail() { echo "FAIL: $*" >&2; cat "$log" >&2 || true; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
log=/dev/null
source scripts/xsession.sh
log=$work/program.log
mkdir -p "$XDG_CONFIG_HOME/Culvane"

window_settings() {
  mkdir -p "$XDG_CONFIG_HOME/Culvane"
  cat > "$XDG_CONFIG_HOME/Culvane/settings.ini" <<INI
[WindowState]
width=900
height=600
[User]
Path=$1
SearchStr1=${FIRST_WORD-timeout}
SearchStr2=$2
SearchStr3=
ReplaceStr=
IgnoreSpaces=1
CaseSensitiv=0
${THRESHOLD_MB:+[FileView]
ThresholdMiB=$THRESHOLD_MB}
${3:-}
INI
}

start_program() {
  QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="culvane.task.debug=true" \
    QT_MESSAGE_PATTERN="${MESSAGE_PATTERN:-%{time process\} %{message\}}" \
    /usr/bin/time -f "%M" -o "$work/rss" "$program" 2>"$log" &
  app=$!
  pids+=($app)
  win=$(xdotool search --sync --onlyvisible --name '^CULVANE$' | head -1)
}

start_pinger() {
  "$build/bench/culvane-wm-ping" "$win" 50 "$work/answers" > "$work/ping" &
  pinger=$!
  pids+=($pinger)
}
