# Sourced by the benchmarks that drive the real window (window.sh, count.sh), once the program
# is built: fail and now_ms, the X session of scripts/xsession.sh (work, pids, DISPLAY), log (the
# program's log in the work folder), and window_settings: window_settings INPUT SECOND_WORD
# writes the stored settings that have the program load INPUT at its start,
# its words "timeout" and SECOND_WORD, letter case ignored, in a 900 x 600 window; THRESHOLD_MB,
# when set, is the file-view threshold.
fail() { echo "FAIL: $*" >&2; cat "$log" >&2 || true; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
log=/dev/null
source scripts/xsession.sh
log=$work/program.log

window_settings() {
  mkdir -p "$XDG_CONFIG_HOME/Culvane"
  cat > "$XDG_CONFIG_HOME/Culvane/settings.ini" <<INI
[WindowState]
width=900
height=600
[User]
Path=$1
SearchStr1=timeout
SearchStr2=$2
SearchStr3=
ReplaceStr=
IgnoreSpaces=1
CaseSensitiv=0
${THRESHOLD_MB:+[FileView]
ThresholdMiB=$THRESHOLD_MB}
INI
}
