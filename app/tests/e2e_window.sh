#!/usr/bin/env bash
# End-to-end test of the window's bounds and titles: the real program on a real X server with a
# window manager, which puts a frame around the window. The window must come back with the
# outer bounds it was closed with, its frame centred, in the normal state, and with the title
# "CULVANE" alone. Reads the window system's view of the window (xwininfo, xprop).
#   e2e_window.sh path/to/culvane
source "$(dirname "$0")/x11session.sh" "$1"

title="CULVANE - a diffrent kind of text replacer"

frame_of() { # window id: "left top width height" of its frame, the client plus the frame extents
  local info x y w h l r t b
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
  h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
  read -r l r t b _ < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
stored() { # the four stored window values: "left top width height"
  local k
  for k in left top width height; do sed -n "s/^$k=//p" "$ini"; done | paste -sd' '
}
store_bounds() { # left top width height: the settings file's window values
  mkdir -p "$(dirname "$ini")"
  printf '[WindowState]\nleft=%s\ntop=%s\nwidth=%s\nheight=%s\n' "$@" > "$ini"
}
read -r wa_x wa_y wa_w wa_h _ < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')
centred() { # width height: "left top width height" of a frame of that size centred in the work area
  local x=$((wa_x + (wa_w - $1) / 2)) y=$((wa_y + (wa_h - $2) / 2))
  echo "$((x < 0 ? 0 : x)) $((y < 0 ? 0 : y)) $1 $2"
}
expect_frame() { # what, wanted frame: waits until the window's frame is the wanted one
  local now
  for _ in $(seq 50); do now=$(frame_of "$win"); [ "$now" = "$2" ] && return 0; sleep 0.1; done
  fail "$1: the frame is $now, not $2"
}
centred_frame() { # waits until the window's frame is centred for its size, and gives it
  local now x y w h
  for _ in $(seq 50); do
    now=$(frame_of "$win")
    read -r x y w h <<<"$now"
    [ "$now" = "$(centred "$w" "$h")" ] && { echo "$now"; return 0; }
    sleep 0.1
  done
  fail "the frame $now is not centred"
}
expect_name() { # window id, title
  local name
  name=$(xprop -id "$1" _NET_WM_NAME)
  [ "$name" = "_NET_WM_NAME(UTF8_STRING) = \"$2\"" ] || fail "window title: $name, not \"$2\""
}
normal_state() { ! xprop -id "$win" _NET_WM_STATE | grep -q MAXIMIZED; }

echo "first run: 750 wide, centred, titled CULVANE"
start_program
expect_name "$win" "CULVANE"
first=$(centred_frame)
read -r _ _ w h <<<"$first"
[ "$w" -eq 750 ] && [ "$h" -ge 550 ] || fail "first-run frame is ${w}x$h"
close_program
[ "$(stored)" = "$first" ] || fail "stored $(stored), the frame was $first"

for run in 2 3 4; do
  echo "run $run: the window closed last comes back unchanged"
  start_program
  expect_frame "run $run" "$first"
  close_program
  [ "$(stored)" = "$first" ] || fail "run $run stored $(stored), not $first"
done

echo "a stored size comes back as the outer size, centred whatever the stored position"
store_bounds -300 5000 900 650
start_program
expect_frame "stored 900x650" "$(centred 900 650)"
close_program
[ "$(stored)" = "$(centred 900 650)" ] || fail "stored $(stored) after a 900x650 run"

echo "a smaller stored size gives the smallest window, 619 wide outside, and is stored as that"
store_bounds 0 0 400 100
start_program
smallest=$(centred_frame)
read -r _ _ w h <<<"$smallest"
[ "$w" -eq 619 ] || fail "the smallest frame is ${w}x$h"
close_program
[ "$(stored)" = "$smallest" ] || fail "stored $(stored) after the smallest window $smallest"

echo "closed maximised: the normal bounds are stored, the next run opens normal on the screen"
start_program
normal=$(frame_of "$win")
wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz
for _ in $(seq 50); do normal_state || break; sleep 0.1; done
! normal_state || fail "the window was not maximised"
close_program
[ "$(stored)" = "$normal" ] || fail "closed maximised, stored $(stored), not $normal"
start_program
normal_state || fail "the window opened maximised"
expect_frame "after a maximised close" "$normal"
close_program

echo "the error box keeps the application's title"
mkdir -p "$(dirname "$ini")"
printf '[User]\nPath=/proc/self/mem\n' > "$ini" # exists, cannot be read
launch_program
box=$(xdotool search --sync --onlyvisible --name "^$title" | head -1)
expect_name "$box" "$title"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
key Return
win=$(xdotool search --sync --onlyvisible --name '^CULVANE$' | head -1)
expect_name "$win" "CULVANE"
close_program

echo "SIGTERM while the start's error box is open ends the program in order, settings written"
printf '[User]\nPath=/proc/self/mem\n' > "$ini"
launch_program
xdotool search --sync --onlyvisible --name "^$title" >/dev/null
kill -TERM "$app"
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$app" 2>/dev/null || fail "the program did not end on SIGTERM with its error box open"
wait "$app" || fail "the program ended with status $? on SIGTERM"
[ "$(grep -c '=' "$ini")" -eq 11 ] || fail "the settings were not written: $(cat "$ini")"
echo "1 passed, 0 failed"
