#!/usr/bin/env bash
# Runs the Linux build (build/tallyman) and each Windows build (64-bit
# build-windows/tallyman.exe, 32-bit build-windows-x86/tallyman.exe, or the
# programs named, under Wine) on fresh copies of the same board, at the
# same place, one after the other, and compares what they leave: the exit
# status, standard output (the log, written to a file), standard error,
# every file of the board, and the journals. The log's two lines that name
# the files in use (Users file:, and Report: or Journal:) show each
# system's own path (/tmp/... and Z:\tmp\...): where only they differ, the
# log is compared once more with the Windows paths written the POSIX way.
# A journal is compared without the times it holds (its started line, and
# the time on an undone line), its users and config lines' paths written
# the POSIX way (the journal writes a \ as \x5C).
#
#   bash tools/windows-same-bytes.sh [--callers N] [EXE...]
#
# Boards: the sample board (build/examples/PCB) in LOCAL, /ADJUST, and
# /ADJUST followed by /UNDO; a board of N callers (300000 unless given)
# made by build/bench/gen_board, in LOCAL and /ADJUST (with --drive C=.,
# as C:\USERS is also a folder of Wine's own). The Linux build and
# each Windows program must be there (cmake --build --preset default;
# cmake --build --preset windows, --preset windows-x86); without EXE, the
# Windows builds found are compared, at least one. A 32-bit program runs
# under Wine's 32-bit loader (/usr/lib/wine/wine), a 64-bit one under
# wine64. Wine runs in the caller's prefix (WINEPREFIX, else ~/.wine),
# which must be the caller's own; wineserver -p and wineboot beforehand
# keep the runs from waiting for it. Exit status 0 when every comparison
# holds.
set -euo pipefail

callers=300000
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --callers) callers=$2; shift 2 ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    -*) echo "tools/windows-same-bytes.sh: unknown argument $1" >&2; exit 2 ;;
    *) programs+=("$1"); shift ;;
  esac
done

repo=$(cd "$(dirname "$0")/.." && pwd)
linux="$repo/build/tallyman"
if [ ${#programs[@]} -eq 0 ]; then
  for candidate in "$repo/build-windows/tallyman.exe" "$repo/build-windows-x86/tallyman.exe"; do
    [ -f "$candidate" ] && programs+=("$candidate")
  done
  [ ${#programs[@]} -gt 0 ] || { echo "tools/windows-same-bytes.sh: no Windows build: build a Windows preset first" >&2; exit 2; }
fi
for need in "$linux" "${programs[@]}" "$repo/build/bench/gen_board" "$repo/build/examples/PCB/TALLY.CFG"; do
  [ -e "$need" ] || { echo "tools/windows-same-bytes.sh: $need is missing: build both presets first" >&2; exit 2; }
done

# The Wine for a program: its PE header's machine (0x014c: 32-bit x86, at
# the offset that 0x3C holds, plus 4) says which loader runs it.
wine_for() {
  local pe machine
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' ')
  if [ "$machine" = 014c ]; then
    echo /usr/lib/wine/wine
  else
    command -v wine64 || echo /usr/lib/wine/wine64
  fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tally-same-bytes-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/boards"
cp -r "$repo/build/examples/PCB" "$work/boards/PCB"
mkdir "$work/boards/BIG"
"$repo/build/bench/gen_board" "$callers" "$work/boards/BIG" >/dev/null

failures=0

# run SYSTEM BOARD RUNS... : each run is a quoted argument list, run in
# turn in a fresh copy. SYSTEM is linux or a Windows program.
run() {
  local system=$1 board=$2 out
  shift 2
  if [ "$system" = linux ]; then out="$work/linux"; else out="$work/windows"; fi
  rm -rf "$work/here" "$out"
  mkdir -p "$work/here" "$out"
  cp -r "$work/boards/$board" "$work/here/$board"
  local n=0 args wine=
  [ "$system" = linux ] || wine=$(wine_for "$system")
  for args in "$@"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    if [ "$system" = linux ]; then
      (cd "$work/here/$board" && { "$linux" $args >"$out/out.$n" 2>"$out/err.$n" && echo 0 || echo $?; } >"$out/status.$n")
    else
      (cd "$work/here/$board" && { WINEDEBUG=-all "$wine" "$system" $args >"$out/out.$n" 2>"$out/err.$n" && echo 0 || echo $?; } >"$out/status.$n")
    fi
  done
  (cd "$work/here/$board" && find . -type f | sort) >"$out/files"
  while read -r file; do
    mkdir -p "$out/board/$(dirname "$file")"
    case "$file" in
      # The journal: without its times, its paths the POSIX way.
      *.TLJ|*.TL1)
        sed -e '/^started /d' -e 's/^undone [^ ]* /undone TIME /' -e '/^users [0-9]* \|^config /{s#^\([a-z]* \([0-9]* \)\?\)Z:#\1#;s#\\x5C#/#g}' \
          "$work/here/$board/$file" >"$out/board/$file" ;;
      *) cp "$work/here/$board/$file" "$out/board/$file" ;;
    esac
  done <"$out/files"
}

same() {
  local what=$1 a=$2 b=$3
  if cmp -s "$a" "$b"; then
    printf '  %-28s same bytes (%s bytes, sha256 %s)\n' "$what" "$(wc -c <"$a")" "$(sha256sum <"$a" | cut -c1-16)"
  else
    printf '  %-28s DIFFER\n' "$what"
    failures=$((failures + 1))
  fi
}

# compare BOARD RUNS... : the Linux build's runs, then each Windows
# program's, every one against the Linux build's.
compare() {
  local board=$1
  shift
  run linux "$board" "$@"
  local program
  for program in "${programs[@]}"; do
    echo "$board: $* (${program#"$repo"/})"
    run "$program" "$board" "$@"
    local n
    for n in $(seq 1 $#); do
      # The Windows build ends its lines in CR LF: each one must, and is
      # compared as the LF line it stands for (a lone LF stays and differs).
      local stream
      for stream in out err; do
        sed -e 's/\r$//' "$work/windows/$stream.$n" >"$work/windows/$stream.$n.lf"
        if [ "$(grep -c $'\r$' "$work/windows/$stream.$n" || true)" != "$(grep -c '' "$work/windows/$stream.$n" || true)" ]; then
          echo "  $stream ($n): a line that does not end in CR LF"
          failures=$((failures + 1))
        fi
        mv "$work/windows/$stream.$n.lf" "$work/windows/$stream.$n"
      done
      same "exit status ($n)" "$work/linux/status.$n" "$work/windows/status.$n"
      same "stderr ($n)" "$work/linux/err.$n" "$work/windows/err.$n"
      if cmp -s "$work/linux/out.$n" "$work/windows/out.$n"; then
        same "stdout ($n)" "$work/linux/out.$n" "$work/windows/out.$n"
      else
        # Only the file lines' path form may differ.
        sed -e '/^Users file: \|^Report: \|^Journal: /{s#^\([A-Za-z ]*: \)Z:\\#\1/#;s#\\#/#g}' \
          "$work/windows/out.$n" >"$work/windows/out.$n.posix"
        { diff "$work/linux/out.$n" "$work/windows/out.$n" || true; } | sed -n 's/^[<>] /    /p' | head -4 || true
        same "stdout, paths as on POSIX ($n)" "$work/linux/out.$n" "$work/windows/out.$n.posix"
      fi
    done
    same "list of the board's files" "$work/linux/files" "$work/windows/files"
    local file
    while read -r file; do
      case "$file" in
        *.TLJ|*.TL1) same "${file#./} (but its times)" "$work/linux/board/$file" "$work/windows/board/$file" ;;
        *) same "${file#./}" "$work/linux/board/$file" "$work/windows/board/$file" ;;
      esac
    done <"$work/linux/files"
  done
}

compare PCB "TALLY.CFG"
compare PCB "TALLY.CFG /ADJUST"
compare PCB "TALLY.CFG /ADJUST" "TALLY.CFG /UNDO"
# The generated board names its users file C:\USERS, which under Wine is
# also the prefix's own folder of users: its drive is given.
compare BIG "--drive C=. TALLY.CFG"
compare BIG "--drive C=. TALLY.CFG /ADJUST"

if [ "$failures" -ne 0 ]; then
  echo "$failures comparisons differ"
  exit 1
fi
echo "every comparison holds"
