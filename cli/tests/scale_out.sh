#!/usr/bin/env bash
# The one-host recipe of docs/scale-out.md with the real engine, GNU parallel: generated UTF-8
# and UTF-16 files are cut by `parallel --pipepart --block` (and, as a stream, by `--pipe`) into
# pieces whose cuts fall in the middle of lines, culvane-cli runs on each piece, and the joined
# output must equal a whole-file run byte for byte, for delete, replace and count, as must the
# outputs of `parallel culvane-cli --split {}/7 ...`, each split read from the file; reverse mode
# must equal the pieces joined last piece first (and differ from the pieces joined in order).
#   scale_out.sh path/to/culvane-cli
set -euo pipefail
cli=$1
command -v parallel >/dev/null || { echo "GNU parallel is missing (scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME=$work # parallel keeps its own files in the home folder
fail() { echo "FAIL: $*" >&2; exit 1; }

# About 120 kB of lines of every length up to a few hundred bytes: CR LF and LF line ends, a few
# lone CRs, blank lines, non-ASCII words (two and three UTF-8 bytes), no line end at the end.
awk 'BEGIN {
  srand(7);
  for (i = 0; i < 2500; i++) {
    n = int(rand() * 12);
    line = "line " i;
    for (k = 0; k < n; k++) line = line " w" int(rand() * 1000);
    if (i % 7 == 0) line = line " Timeout";
    if (i % 11 == 0) line = line " caf\303\251 \346\227\245\346\234\254";
    if (i % 13 == 0) line = line " REFUSED";
    if (i % 17 == 0) line = "";
    end = (i % 3 == 0) ? "\n" : (i % 97 == 0 ? "\r" : "\r\n");
    printf "%s%s", line, end;
  }
  printf "last line timeout";
}' > body.txt
cp body.txt utf8.txt
{ printf '\xEF\xBB\xBF'; cat body.txt; } > utf8sig.txt
{ printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE body.txt; } > utf16le.txt
{ printf '\xFE\xFF'; iconv -f UTF-8 -t UTF-16BE body.txt; } > utf16be.txt

# file, the --encoding of its pieces, the record end that cuts it (parallel's printf escapes).
files=("utf8.txt default \n" "utf8sig.txt utf8 \n" "utf16le.txt utf16le \n\0" "utf16be.txt utf16be \0\n")
modes=("delete:--first timeout --second refused"
       "replace:--first timeout --second refused --replace CRLF"
       "replace-lf:--first timeout --replace GONE --line-ends lf"
       "start:--start line --ignore-spaces --second w5")
block=7k

total_of() { # the sum of the counters in a file of reporter lines
  awk -F, '/^reporter:counter:culvane,replacements,/ { n += $3 } END { print n + 0 }' "$1"
}

for f in "${files[@]}"; do
  read -r file enc recend <<<"$f"
  size=$(stat -c %s "$file")
  for m in "${modes[@]}"; do
    name=${m%%:*}
    read -r -a args <<<"${m#*:}"
    what="$file, $name"

    "$cli" -q "${args[@]}" -o whole "$file" >whole.status
    expected=$(sed -n 's/^Total replacements: //p' whole.status)

    rm -f joined counters
    parallel --will-cite --pipepart -a "$file" --block "$block" --recend "$recend" -k \
      "$cli" -q "${args[@]}" --encoding "$enc" --counters hadoop - >joined 2>counters
    cmp -s whole joined || fail "$what: the joined pieces differ from the whole-file run"
    [ "$(total_of counters)" = "$expected" ] || fail "$what: the counters sum to $(total_of counters), not $expected"
    pieces=$(grep -c '^reporter:counter' counters)
    [ "$pieces" -ge $((size / 8192)) ] || fail "$what: only $pieces pieces"

    # Splits read straight from the file by position, no pipe and no --encoding: the splits
    # tell the encoding from the file's start.
    parallel --will-cite -k "$cli" -q --split {}/7 "${args[@]}" -o - "$file" ::: $(seq 0 6) \
      >joined 2>counts
    cmp -s whole joined || fail "$what: the joined splits differ from the whole-file run"
    counted=$(awk '/^Total replacements: / { n += $3 } END { print n + 0 }' counts)
    [ "$counted" = "$expected" ] || fail "$what: the splits' counts sum to $counted, not $expected"

    # A stream, cut as it comes.
    [ "$name" = delete ] || continue
    parallel --will-cite --pipe --block "$block" --recend "$recend" -k \
      "$cli" -q "${args[@]}" --encoding "$enc" - <"$file" >joined 2>/dev/null
    cmp -s whole joined || fail "$what: the joined pieces of the stream differ from the whole-file run"
  done

  # Count only: the counters of the pieces add up to the whole file's count.
  "$cli" --first timeout --count-only "$file" >whole.status
  parallel --will-cite --pipepart -a "$file" --block "$block" --recend "$recend" \
    "$cli" -q --first timeout --count-only --encoding "$enc" --counters hadoop - >/dev/null 2>counters
  [ "Total replacements: $(total_of counters)" = "$(cat whole.status)" ] || fail "$file, count only"

  # Reverse mode keeps the matching lines last first: the pieces' results joined last piece
  # first, the first piece's signature (if any) in front, are the whole file's; joined in order
  # they are not.
  "$cli" -q --first timeout --reverse -o whole "$file" >/dev/null
  rm -rf parts && mkdir parts
  parallel --will-cite --pipepart -a "$file" --block "$block" --recend "$recend" \
    "$cli" -q --first timeout --reverse --encoding "$enc" -o "parts/{#}" - >/dev/null
  n=$(ls parts | wc -l)
  case $enc in utf8) sig=3 ;; utf16*) sig=2 ;; *) sig=0 ;; esac
  {
    head -c "$sig" parts/1
    for ((i = n; i > 1; i--)); do cat "parts/$i"; done
    tail -c +"$((sig + 1))" parts/1
  } >joined
  cmp -s whole joined || fail "$file, reverse: the pieces joined last first differ from the whole-file run"
  cat $(seq -f 'parts/%g' 1 "$n") >joined
  if cmp -s whole joined; then fail "$file, reverse: the pieces joined in order give the whole-file run"; fi
done
echo "scale-out: the joined pieces equal the whole-file runs"
