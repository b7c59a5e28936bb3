#!/usr/bin/env bash
# End-to-end test: the real program on a real X server (Xvfb with a window manager), driven by
# real key events through xdotool. It reads the status reports (Qt's logging rule for
# culvane.status, and culvane.task for the worker thread's tasks) and the files the program
# writes, never pixels. With the read seam (a library preloaded into the program that slows
# reads of files named *.slow.txt) it also stops, replaces and closes on loads that run long.
#   e2e.sh path/to/culvane [path/to/slowread.so]
source "$(dirname "$0")/x11session.sh" "$1"
slowread=${2:+$(realpath "$2")}

# The input: CRLF and LF line ends, leading blanks, a UTF-8 signature and a non-ASCII word.
input=$work/data/list.txt
mkdir -p "$work/data"
printf '\xEF\xBB\xBFkeep me\r\nDrop this line\n   INI=1\nalso keep \xC3\xA9t\xC3\xA9\r\nno drop here? DROP\n' > "$input"

echo "first run"
start_program
wait_status "Invalid path!" 5           # the default path names no file
[ -d "$XDG_CONFIG_HOME/Culvane" ] || fail "the per-user folder was not created"

key Tab                                 # editor pane -> path box
key ctrl+a
type_text "$input"                      # loads the moment the name is complete
key Tab; key ctrl+a; type_text "INI"    # starts with
key Tab; key ctrl+a; key BackSpace      # second word: empty
key Tab; key ctrl+a; type_text "drop"   # first word
key Tab                                 # OR
key Tab                                 # Case sensitive: stays off
key Tab                                 # Ignore blank spaces: stays on, so '   INI=1' matches
key Tab; key ctrl+a; key BackSpace      # replacement: empty, so matching lines go
key Tab                                 # Reverse delete: off
key Tab; key space                      # START
wait_status "Total replacements: 3"
key space                               # the focus is on SAVE now
wait_status "Saved as: $input.txt"
expected=$(printf '\xEF\xBB\xBFkeep me\r\nalso keep \xC3\xA9t\xC3\xA9\r\n' | od -An -tx1)
actual=$(od -An -tx1 "$input.txt")
[ "$expected" = "$actual" ] || fail "saved bytes differ: $actual"
close_program

[ -f "$ini" ] || fail "settings.ini was not written"
for k in left top width height; do grep -q "^$k=-\?[0-9]\+$" "$ini" || fail "no $k in settings.ini"; done
grep -qxF "Path=$input" "$ini" || fail "path not stored"
grep -qxF "SearchStr1=drop" "$ini" || fail "first word not stored"
grep -qxF "SearchStr2=" "$ini" || fail "second word not stored"
grep -qxF "SearchStr3=INI" "$ini" || fail "start word not stored"
grep -qxF "ReplaceStr=" "$ini" || fail "replacement not stored"
grep -qxF "IgnoreSpaces=1" "$ini" || fail "IgnoreSpaces not stored"
grep -qxF "CaseSensitiv=0" "$ini" || fail "CaseSensitiv not stored"
[ "$(grep -c '=' "$ini")" -eq 11 ] || fail "settings.ini does not hold eleven keys"

echo "second run"
rm "$input.txt"
start_program
! grep -qxF "Invalid path!" "$log" || fail "the stored path was not loaded at start"
key shift+Tab                           # editor pane -> SAVE (backwards)
key space
wait_status "Saved as: $input.txt"
expected=$(printf '\xEF\xBB\xBFkeep me\r\nDrop this line\r\n   INI=1\r\nalso keep \xC3\xA9t\xC3\xA9\r\nno drop here? DROP\r\n' | od -An -tx1)
actual=$(od -An -tx1 "$input.txt")
[ "$expected" = "$actual" ] || fail "the file loaded at start differs: $actual"
close_program
grep -qxF "SearchStr1=drop" "$ini" || fail "first word not kept"

if [ -n "$slowread" ]; then
  echo "third run: loads, START and SAVE on the worker thread"
  # About 20 MB of short CR LF lines, every second one to be dropped; read slowly by the seam.
  big=$work/data/big.slow.txt
  awk 'BEGIN { for (i = 0; i < 1500000; i++) printf "%s %d\r\n", (i % 2 ? "drop" : "keep"), i }' > "$big"
  printf 'second\n' > "${big}2"
  preload=$slowread
  # The seam is a plain library; a sanitizer build need not see it first.
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
  start_program
  key Tab; key ctrl+a; type_text "$big"   # the load starts on the worker when the name is complete
  wait_count "task: load started on the worker" 1
  wait_count "task: load progress shown" 1
  key Escape                              # stops the load: the pane stays empty
  wait_count "task: load stopped" 1
  key shift+Tab; key shift+Tab; key space # SAVE writes the empty pane, in the last load's encoding
  wait_status "Saved as: $big.txt"
  [ "$(od -An -tx1 "$big.txt")" = " ef bb bf" ] || fail "the pane was not empty after Escape"

  key Tab; key Tab; key Return            # the path box again: Enter reloads, slowly
  wait_count "task: load started on the worker" 2
  key End; type_text "2"                  # a keystroke stops that load and loads the new name
  wait_count "task: load stopped" 2
  wait_count "task: load finished" 2      # the first was the stored path's, at start
  key shift+Tab; key shift+Tab; key space
  wait_status "Saved as: ${big}2.txt"
  [ "$(od -An -tx1 "${big}2.txt")" = " 73 65 63 6f 6e 64 0d 0a" ] || fail "the new name was not loaded"

  key Tab; key Tab; key End; key BackSpace # back to the big file, loaded to its end this time
  wait_count "task: load finished" 3 60
  key Tab; key ctrl+a; key BackSpace      # starts with: empty
  key Tab; key ctrl+a; key BackSpace      # second word: empty
  key Tab; key ctrl+a; type_text "drop"   # first word
  key Tab; key Tab; key Tab; key Tab; key Tab
  key Tab; key space                      # START, on the worker
  wait_status "Total replacements: 750000" 60
  wait_count "task: START finished" 1
  key Tab; key ctrl+z                     # in the pane, one undo brings the whole text back
  key shift+Tab; key space                # SAVE, on the worker
  wait_count "task: SAVE finished" 3 60
  cmp -s "$big" "$big.txt" || fail "the text from before START did not come back"

  echo "a SAVE ended by SIGTERM (the end of a session): no temporary file, the settings written"
  rm -f "$big.txt"
  key space                               # SAVE again, its writes slowed by the seam
  wait_count "task: SAVE started on the worker" 2
  # The new file is built unnamed beside its target (shown as "#inode (deleted)" among the
  # program's descriptors), or under a hidden temporary name where the file system has no
  # unnamed files.
  building() { ls -l "/proc/$app/fd" 2>/dev/null | grep -qE "$work/data/(#[0-9]+ \(deleted\)|\..*[.]tmp)\$"; }
  for _ in $(seq 50); do building && break; sleep 0.1; done
  building || fail "the SAVE wrote no temporary file"
  kill -TERM "$app"
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$app" 2>/dev/null || fail "the window did not end on SIGTERM"
  wait "$app" || fail "the program ended with status $? on SIGTERM"
  grep -qxF "task: SAVE stopped" "$log" || fail "the SAVE was not stopped"
  ! ls -A "$work/data" | grep -q '[.]tmp$' || fail "a temporary file was left: $(ls -A "$work/data")"
  [ ! -e "$big.txt" ] || fail "the stopped SAVE wrote its target"
  grep -qxF "Path=$big" "$ini" || fail "the settings were not written on SIGTERM"

  start_program                           # the stored path loads again, slowly
  wait_count "task: load finished" 1 60
  key Tab; key Return                     # editor pane -> path box: a slow load again, and the
  wait_count "task: load started on the worker" 2 # window closed meanwhile
  close_program
  grep -qxF "task: load stopped" "$log" || fail "the load was not stopped at the close"
  grep -qxF "Path=$big" "$ini" || fail "the settings were not written at the close"
  unset preload
fi
echo "1 passed, 0 failed"
