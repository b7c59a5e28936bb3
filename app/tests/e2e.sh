#!/usr/bin/env bash
# End-to-end test: the real program on a real X server (Xvfb with a window manager), driven by
# real key events through xdotool. It reads the status reports (Qt's logging rule for
# culvane.status) and the files the program writes, never pixels.
#   e2e.sh path/to/culvane
source "$(dirname "$0")/x11session.sh" "$1"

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
echo "1 passed, 0 failed"
