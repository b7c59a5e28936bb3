#!/usr/bin/env bash
# Shared part of the end-to-end tests: a throw-away home folder, a real X server (Xvfb) with a
# window manager (openbox) from scripts/xsession.sh, and helpers that start, drive and close the
# real program. Sourced by the test scripts with the program's path. The log holds the status reports (culvane.status)
# and the worker thread's task reports (culvane.task); $preload, when set, is preloaded into the
# program (the read seam of e2e.sh).
#   source x11session.sh path/to/culvane
set -euo pipefail
program=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; echo "--- status log:" >&2; cat "$log" >&2 || true; exit 1; }
log=/dev/null
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xsession.sh"
log=$work/status.log
ini=$XDG_CONFIG_HOME/Culvane/settings.ini

write_settings() { # input path, first word, file-view threshold in MiB: the settings at start
  cat > "$ini" <<INI
[User]
Path=$1
SearchStr1=$2
SearchStr2=
SearchStr3=
ReplaceStr=
[FileView]
ThresholdMiB=$3
INI
}
launch_program() { # starts the program in the background; its pid is in $app
  : > "$log"
  QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="culvane.status.debug=true;culvane.task.debug=true" \
    QT_MESSAGE_PATTERN="%{message}" LD_PRELOAD="${preload:-}" "$program" 2>>"$log" &
  app=$!
  pids+=($app)
}
start_program() { # starts the program and waits for its window; its id is in $win
  launch_program
  win=$(xdotool search --sync --onlyvisible --name '^CULVANE$' | head -1)
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  sleep 0.5
}
wait_status() { # text, seconds
  for _ in $(seq $((${2:-10} * 10))); do grep -qxF "$1" "$log" && return 0; sleep 0.1; done
  fail "status '$1' not reported"
}
wait_count() { # line, how many times, seconds
  for _ in $(seq $((${3:-20} * 10))); do [ "$(grep -cxF "$1" "$log")" -ge "$2" ] && return 0; sleep 0.1; done
  fail "'$1' not reported $2 times"
}
key() { xdotool key --clearmodifiers --delay 30 "$@"; sleep 0.1; }
type_text() { xdotool type --clearmodifiers --delay 5 "$1"; sleep 0.2; }
close_program() {
  wmctrl -c CULVANE
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$app" 2>/dev/null || fail "the window did not close"
  wait "$app" || fail "the program ended with status $?"
}
