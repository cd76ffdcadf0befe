#!/usr/bin/env bash
# Writes the fuzzers' seed corpora, tests/fuzz/corpus/<target>/, from the
# sample board (examples/) and the shapes the unit tests use: a few small
# files per target. The corpora are committed; run this only to make them
# again after a change of the sample board or of an input layout.
#
#   bash tests/fuzz/make-corpus.sh [MKUSERS]
#
# MKUSERS is the sample board's users file generator (default
# build/tools/mkusers, from the main build).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkusers="${1:-$root/build/tools/mkusers}"
corpus="$root/tests/fuzz/corpus"
[ -x "$mkusers" ] || { echo "no mkusers at $mkusers: build the project first" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$mkusers" "$root/examples/users.txt" "$work/USERS"

rm -rf "$corpus"
mkdir -p "$corpus"/{fuzz_config,fuzz_board_config,fuzz_record,fuzz_run,fuzz_console_rows,fuzz_journal}

crlf() { printf '%s\r\n' "$@"; }
header() {  # BOARD SWITCH REPORT: the 13 header lines with the sample's colour codes
  crlf "$1" "$2" "$3" @X09 @X0F @X0E @X0B @X0A @X0A @X0C @X07 @X07 @X0D
}
rule() { crlf "$@"; }

# ---- the ratio configuration
c="$corpus/fuzz_config"
cp "$root/examples/TALLY.CFG" "$c/sample-board.cfg"
tr -d '\r' <"$root/examples/TALLY.CFG" >"$c/line-feeds-only.cfg"
{ header 'c:\pcb\pcboard.dat' y 'c:\pcb\tally.rpt'
  for n in 1 2 3 4 5 6 7 8 9 10 11; do rule "$n" "$((100 + n))" F "$((n + 1))" "$((10 * n))"; done
} >"$c/eleven-groups.cfg"
{ header B N R
  rule 20 10 f 3 10
  crlf 30 stop 25
} >"$c/stop-inside-a-group.cfg"
{ header B Yes R
  rule '  +7' -1 ' B' 4294967299 65536
  rule 256 300 a -3 -1
  printf '7abc\r\n12'
} >"$c/numbers-and-kinds.cfg"
{ crlf 'C:\PCB\PCBOARD.DAT' Y
  printf '%04100d\r\n' 0 | tr 0 R
  crlf @X0F
} >"$c/line-across-the-buffer.cfg"

# ---- the board configuration
b="$corpus/fuzz_board_config"
cp "$root/examples/PCBOARD.DAT" "$b/sample-board.dat"
head -n 29 "$root/examples/PCBOARD.DAT" | head -c -2 >"$b/29-lines-last-unended.dat"
head -n 28 "$root/examples/PCBOARD.DAT" >"$b/28-lines.dat"
{ for n in $(seq 1 28); do printf 'BOARD SETTING %d\n' "$n"; done
  printf 'c:\\pcb\\main\\users  \n'
  printf 'BOARD SETTING 30\n'
} >"$b/line-feeds-lower-case.dat"

# ---- one record, a rule and colour codes
r="$corpus/fuzz_record"
record() { dd if="$work/USERS" bs=400 skip="$1" count=1 status=none; }
# limit (4 bytes), minimum (2 bytes), then C7..C13 as length and bytes
# shellcheck disable=SC2059  # the arguments are printf escapes on purpose
extra() { printf "$1"; printf '\004@X0B\004@X0A\004@X0A\004@X0C\004@X07\004@X07\004@X0D'; }
for entry in '1 \003\000\000\000\012\000' '2 \003\000\000\000\012\000' '4 \004\000\000\000\000\000' \
            '7 \005\000\000\000\024\000' '9 \000\000\000\000\377\377'; do
  # shellcheck disable=SC2086  # a record number and its extras
  set -- $entry
  { record "$1"; extra "$2"; } >"$r/sample-caller-$1"
done
# Byte totals at the edges of 32 bits: 2147483647 down, 2^31 (saturated) up.
{ record 3 | head -c 208
  printf '\000\000\000\376\377\377\177\237\000\000\000\000\000\000\000\240'
  record 3 | tail -c +225
  extra '\001\000\000\000\000\000'
} >"$r/byte-totals-at-the-edge"

# ---- a whole run
u="$corpus/fuzz_run"
board_config() {  # SWITCH REPORT: the sample's rules behind names the fuzzer's board knows
  header PCBOARD.DAT "$1" "$2"
  tail -n +14 "$root/examples/TALLY.CFG"
}
run_input() {  # FORMS REPEAT SWITCH REPORT USERS-NAME [USERS-RECORDS]
  # shellcheck disable=SC2059  # FORMS and REPEAT are printf escapes
  printf "$1$2"
  board_config "$3" "$4"
  printf '\n@@\n%s\n@@\n' "$5"
  if [ -n "${6:-}" ]; then head -c "$((400 * $6))" "$work/USERS"; else cat "$work/USERS"; fi
}
run_input '\000' '\000' Y TALLY.RPT USERS >"$u/sample-board"
run_input '\125' '\000' Y NEW.RPT users >"$u/drive-paths-new-report"
run_input '\252' '\000' N TALLY.RPT USERS 6 >"$u/report-off-terminal"
run_input '\300' '\203' Y TALLY.RPT USERS >"$u/across-the-16k-block"
run_input '\074' '\000' Y USERS PCBOARD.DAT 2 >"$u/users-line-names-the-board"
# Line 3 names the folder C:\FZBOARD\ itself: an open error, no file anywhere.
run_input '\020' '\000' Y '' USERS 3 >"$u/report-line-names-a-folder"

# ---- writes into the console (fuzz_console_rows.cpp): a mode byte, then
# writes; every write kind in each of the four consoles.
w="$corpus/fuzz_console_rows"
console_writes() {
  printf '\007\000\007\001\007\002\007\203'                    # usual lines, one a later message
  printf '\003\031%s\037Bad Ratio (Security Adjusted)\r\n' 'JOHN DOE                 '
  printf '\000\015first\rFIX\r\n\b\t\a\f'                 # write_text and what acts in it
  printf '\001\010A\r\nB\007C\000\033'                      # glyphs: nothing acts but BEL
  printf '\002\000\002\r\n\006\200\007\004\004\005\050\010\007\005'  # a bare line, the clock, a flush, a resize
}
for mode in 0 1 2 3; do
  { printf "\\$(printf %03o "$mode")"; console_writes; } >"$w/mode-$mode"
done

# ---- a journal over a users file of a few records (fuzz_journal.cpp): a
# shape byte (the records), then the journal, @U for the users file's path.
j="$corpus/fuzz_journal"
journal_header() {  # SIZE
  printf 'TALLY JOURNAL 1\nusers %s @U\nstarted 2026-12-22T03:00:01Z\nconfig /pcb/TALLY.CFG\n' "$1"
}
{ printf '\004'; journal_header 1600
  printf '0 40 10 CALLER 0\n1 40 11 CALLER 1\n2 40 12 CALLER 2\nleft alone 2\n3 40 13 CALLER 3\n'
  printf 'end 3 moves written, 1 left alone\n'
} >"$j/four-moves-one-left-alone"
{ printf '\003'; journal_header 1200
  printf '0 40 10 CALLER 0\n1 40 11 CALLER 1\n2 40 12 CALL'
} >"$j/killed-run-cut-short"
{ printf '\023'; journal_header 1200
  printf '0 40 10 CALLER 0\n1 40 11 CAL\nundone 2026-12-22T09:12:44Z 1 restored, 0 left alone, line 6 cut short\n'
} >"$j/undone-after-a-cut-line"
{ printf '\002'; journal_header 800
  printf '1 40 11 CALLER 1\n46116860184273880 40 10 CALLER 0\n0 40 256 CALLER 0\nleft alone x\n'
} >"$j/records-and-levels-out-of-range"

du -ab "$corpus" | sort -k2
