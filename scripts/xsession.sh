# Sourced by the scripts that drive the real window (the end-to-end test, the window
# benchmark): a private X server (Xvfb) with a window manager, a work folder, and a clean-up
# that ends every process listed in pids and removes the folder. Sets work, pids and DISPLAY;
# the sourcing script defines fail() first and may add to pids.
work=$(mktemp -d "${TMPDIR:-/tmp}/culvane-x.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
# The server picks a display number nobody uses and tells it, so that sessions started at the
# same moment (tests, benchmarks, other users) never share one.
exec {display_fd}>"$work/display"
# -noreset: by default the server resets when its last client leaves (the readiness check
# below), and a window manager connecting at that moment fails to start.
Xvfb -displayfd "$display_fd" -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
openbox >/dev/null 2>&1 &
wm_pid=$!
pids+=($wm_pid)
for _ in $(seq 200); do
  wmctrl -m >/dev/null 2>&1 && break
  if ! kill -0 "$wm_pid" 2>/dev/null; then # it gave up: start it once more
    openbox >/dev/null 2>&1 &
    wm_pid=$!
    pids+=($wm_pid)
  fi
  sleep 0.1
done
wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"
