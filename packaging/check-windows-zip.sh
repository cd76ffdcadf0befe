#!/usr/bin/env bash
# Checks a Windows ZIP as a sysop gets it: one top folder named as the ZIP,
# the files it must hold, CR LF at the end of every line of every text file
# (the board's own TALLY.CFG and PCBOARD.DAT included), README.TXT's lines
# at most 72 columns, tallyman.exe built for the machine named, with its
# resources; then runs NIGHTLY.BAT under Wine on the unpacked sample board
# and checks that TALLY.LOG is CR LF text ending in the night's dated line,
# that the /ADJUST run wrote its journal, and that the batch file ends with
# Tally's exit status: 0 as shipped and with a DRIVE ending in \, 3 for a
# configuration with a note, 1 for a configuration that is missing (and
# then no second run).
#
#   bash packaging/check-windows-zip.sh ZIP MACHINE
#
# MACHINE is objdump's name for the exe's format: pei-x86-64 or pei-i386.
# Wine runs in the caller's prefix (WINEPREFIX), booted beforehand.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 ZIP MACHINE" >&2; exit 2; }
zip=$(realpath "$1")
machine=$2
top=$(basename "$zip" .zip)
fail() { echo "$zip: $*" >&2; exit 1; }

listing=$(cmake -E tar tf "$zip")
while read -r entry; do
  case "$entry" in
    "$top"/*) ;;
    *) fail "$entry lies outside the top folder $top/" ;;
  esac
done <<<"$listing"
text_files=(README.TXT NIGHTLY.BAT GUIDE.TXT LICENSE.TXT SAMPLE/USERS.TXT SAMPLE/PCB/TALLY.CFG SAMPLE/PCB/PCBOARD.DAT)
for file in tallyman.exe SAMPLE/PCB/MAIN/USERS "${text_files[@]}"; do
  grep -qx "$top/$file" <<<"$listing" || fail "lacks $top/$file"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
dir=$work/$top

# Every line ends in CR LF, the last one too; no CR stands alone.
crlf_text() {
  LC_ALL=C awk 'BEGIN { RS = "\n"; bad = 0 }
    { if ($0 !~ /\r$/ || substr($0, 1, length($0) - 1) ~ /\r/) { bad = NR; exit } }
    END { exit bad ? 1 : 0 }' "$1" && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}
for file in "${text_files[@]}"; do
  crlf_text "$dir/$file" || fail "$file has a line that does not end in CR LF"
done
long=$(tr -d '\r' <"$dir/README.TXT" | LC_ALL=C.UTF-8 awk 'length($0) > 72 { print NR ": " $0 }')
[ -z "$long" ] || fail "README.TXT has lines longer than 72 columns:
$long"

headers=$(x86_64-w64-mingw32-objdump -p "$dir/tallyman.exe")
grep -q "file format $machine\$" <<<"$headers" || fail "tallyman.exe is not for $machine"
grep -q "Resource Directory \[.rsrc\]" <<<"$headers" || fail "tallyman.exe has no resources"

# NIGHTLY.BAT as shipped: its paths are the sample's, beside it. Run on a
# copy of the unpacked folder for each case.
nightly() {
  local name=$1 expected=$2 copy=$work/$1 status=0
  cp -r "$dir" "$copy"
  "${@:3}" "$copy" || fail "NIGHTLY.BAT ($name): the case could not be set up"
  (cd "$copy" && wine cmd /c NIGHTLY.BAT </dev/null >"$work/$name.out" 2>&1) || status=$?
  [ "$status" -eq "$expected" ] || fail "NIGHTLY.BAT ($name) ended in $status, not $expected: $(cat "$work/$name.out" "$copy/TALLY.LOG" 2>/dev/null)"
  [ -f "$copy/TALLY.LOG" ] || fail "NIGHTLY.BAT ($name) wrote no TALLY.LOG"
  crlf_text "$copy/TALLY.LOG" || fail "NIGHTLY.BAT ($name): TALLY.LOG has a line that does not end in CR LF"
  tail -n 1 "$copy/TALLY.LOG" | grep -q "Tally nightly: status $expected, " ||
    fail "NIGHTLY.BAT ($name): TALLY.LOG does not end in the night's line with status $expected: $(tail -n 1 "$copy/TALLY.LOG")"
}
as_shipped() { :; }
with_note() { sed -i '14s/\r$/ gold\r/' "$1/SAMPLE/PCB/TALLY.CFG"; }
board_missing() { rm "$1/SAMPLE/PCB/TALLY.CFG"; }
drive_ends_in_backslash() { sed -i 's/^set DRIVE=C=%~dp0SAMPLE\r$/set DRIVE=C=%~dp0SAMPLE\\\r/' "$1/NIGHTLY.BAT"; grep -q 'SAMPLE\\.$' "$1/NIGHTLY.BAT"; }

nightly shipped 0 as_shipped
copy=$work/shipped
[ -f "$copy/SAMPLE/PCB/MAIN/USERS.TLJ" ] || fail "NIGHTLY.BAT made no /ADJUST run: no journal"
cmp -s "$copy/SAMPLE/PCB/MAIN/USERS" "$dir/SAMPLE/PCB/MAIN/USERS" && fail "NIGHTLY.BAT's /ADJUST run left the users file as it was"
grep -q '^Done: 12 callers' "$copy/TALLY.LOG" || fail "NIGHTLY.BAT: TALLY.LOG lacks the run's summary"
[ "$(grep -c 'Tally nightly: status' "$copy/TALLY.LOG")" -eq 1 ] || fail "NIGHTLY.BAT: not one dated line for the night"

nightly backslash 0 drive_ends_in_backslash
[ -f "$work/backslash/SAMPLE/PCB/MAIN/USERS.TLJ" ] || fail "NIGHTLY.BAT made no /ADJUST run with a DRIVE ending in \\"

nightly note 3 with_note
[ -f "$work/note/SAMPLE/PCB/MAIN/USERS.TLJ" ] || fail "NIGHTLY.BAT made no /ADJUST run after a check with notes"

nightly missing 1 board_missing
[ -e "$work/missing/SAMPLE/PCB/MAIN/USERS.TLJ" ] && fail "NIGHTLY.BAT made an /ADJUST run after a failed check"
# The check's refusal and the night's line: no second run's refusal.
[ "$(wc -l <"$work/missing/TALLY.LOG")" -eq 2 ] || fail "NIGHTLY.BAT ran Tally again after a failed check: $(cat "$work/missing/TALLY.LOG")"
grep -q '^Cannot Open/Read .*TALLY.CFG' "$work/missing/TALLY.LOG" || fail "NIGHTLY.BAT: TALLY.LOG lacks the check's refusal"
cmp -s "$work/missing/SAMPLE/PCB/MAIN/USERS" "$dir/SAMPLE/PCB/MAIN/USERS" || fail "NIGHTLY.BAT changed the users file after a failed check"

echo "$zip: one top folder $top, tallyman.exe ($machine, with its resources), README.TXT, NIGHTLY.BAT, the guide, the licence and the sample board, every text file CR LF; NIGHTLY.BAT under Wine: status 0, 3 and 1 back, TALLY.LOG CR LF"
