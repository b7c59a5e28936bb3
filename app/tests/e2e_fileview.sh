#!/usr/bin/env bash
# End-to-end test of a file shown read-only: the real program on a real X server, a threshold
# of 1 MiB in the settings, a 3 MB file searched near its end, counted before START (the count
# is START's), filtered, undone, filtered again and saved; the saved bytes are compared with what
# culvane-cli writes for the same words.
#   e2e_fileview.sh path/to/culvane path/to/culvane-cli
source "$(dirname "$0")/x11session.sh" "$1"
cli=$(realpath "$2")

input="$work/data/big list.txt"
mkdir -p "$work/data" "$XDG_CONFIG_HOME/Culvane"
awk 'BEGIN { for (i = 0; i < 120000; i++)
  printf "%s line %d \xC3\xA9t\xC3\xA9%s", (i % 3 ? "keep" : "Drop"), i, (i % 2 ? "\n" : "\r\n") }' > "$input"
printf '\xFF\xFE\n' >> "$input" # bytes that are no character travel as they are
write_settings "$input" drop 1

start_program
for _ in $(seq 100); do grep -q '^view: Read-only view: [0-9.]* MB$' "$log" && break; sleep 0.1; done
grep -q '^view: Read-only view: [0-9.]* MB$' "$log" || fail "the file was not shown read-only"
# Ctrl+F in the view finds a line near the file's end; Escape closes the bar and gives the
# focus back to the view.
key ctrl+f
type_text "Drop line 119997"
key Return
wait_status "task: find: line 119,998" 30
key Escape
# The focus is on the view: keys move through it without a change to the text.
key ctrl+End; key Page_Up; key shift+Down; key ctrl+c; key ctrl+Home
# Before START, the window counts the lines it would touch: START's count.
wait_status "task: count finished 40000" 30
for _ in $(seq 10); do key Tab; done    # view -> path box -> ... -> START
key space
wait_status "Total replacements: 40000" # the focus is on SAVE now
for _ in $(seq 11); do key shift+Tab; done # back to the view
key ctrl+z                              # in the view: the text from before START
key ctrl+y                              # and forward again
key ctrl+End
key shift+Tab; key space                # SAVE (backwards from the view)
wait_status "Saved as: $input.txt"
"$cli" --quiet --first drop -o "$work/cli.txt" "$input" >/dev/null
cmp "$input.txt" "$work/cli.txt" || fail "the window's bytes differ from culvane-cli's"
close_program
[ "$(ls -A "$work/data" | wc -l)" -eq 2 ] || fail "files were left: $(ls -A "$work/data")"
grep -qxF "ThresholdMiB=1" "$ini" || fail "the threshold setting was not kept"
echo "1 passed, 0 failed"
