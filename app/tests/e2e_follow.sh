#!/usr/bin/env bash
# End-to-end test of a log followed in the file view: the real program on a real X server, a
# threshold of 1 MiB in the settings, a 2 MB log shown read-only; Ctrl+End follows it, lines
# appended are shown (the label gives the new size), the log is rotated (renamed away and made
# anew) and the new one is shown from its start, which START then filters.
#   e2e_follow.sh path/to/culvane
source "$(dirname "$0")/x11session.sh" "$1"

input="$work/data/app.log"
mkdir -p "$work/data" "$XDG_CONFIG_HOME/Culvane"
awk 'BEGIN { for (i = 0; i < 80000; i++) printf "keep line %d of the log\n", i }' > "$input"
write_settings "$input" appended 1
# The file's size as the view's label gives it.
label_size() { awk -v n="$(stat -c %s "$input")" 'BEGIN {
  if (n < 1000) { printf "%d bytes", n; exit }
  split("KB MB GB TB", u, " "); k = 0; while (n >= 1000 && k < 4) { n /= 1000; k++ }
  printf "%.2f %s", n, u[k] }'; }

start_program
wait_status "view: Read-only view: $(label_size)"
key ctrl+End # the caret on the last line: the view follows the log
wait_status "view: Read-only view: $(label_size) - following"
awk 'BEGIN { for (i = 0; i < 5000; i++) printf "appended line %d\n", i }' >> "$input"
wait_status "view: Read-only view: $(label_size) - following"

mv "$input" "$input.1"
printf 'appended after the rotation\nkeep\nappended again\n' > "$input"
wait_status "view: Read-only view: $(label_size) - following - the file was rotated: the new one is shown from its start"
for _ in $(seq 10); do key Tab; done # view -> path box -> ... -> START
key space
wait_status "Total replacements: 2" # the new file's lines, not the old one's
close_program
[ "$(ls -A "$work/data" | wc -l)" -eq 2 ] || fail "files were left: $(ls -A "$work/data")"
echo "1 passed, 0 failed"
