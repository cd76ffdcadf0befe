#!/usr/bin/env bash
# Runs the Linux build (build/tallyman) and the Windows build
# (build-windows/tallyman.exe, under Wine) on fresh copies of the same
# board, at the same place, one after the other, and compares what they
# leave: the exit status, standard output (the log, written to a file),
# standard error, and every file of the board but the journals (which
# hold the time of the run). The log's two lines that name the files in
# use (Users file:, and Report: or Journal:) show each system's own path
# (/tmp/... and Z:\tmp\...): where only they differ, the log is compared
# once more with the Windows paths written the POSIX way.
#
#   bash tools/windows-same-bytes.sh [--callers N]
#
# Boards: the sample board (build/examples/PCB) in LOCAL, /ADJUST, and
# /ADJUST followed by /UNDO; a board of N callers (300000 unless given)
# made by build/bench/gen_board, in LOCAL and /ADJUST. Both builds must be
# there (cmake --build --preset default; cmake --build --preset windows).
# Wine runs in the caller's prefix (WINEPREFIX, else ~/.wine), which must
# be the caller's own; wineserver -p and wineboot beforehand keep the runs
# from waiting for it. Exit status 0 when every comparison holds.
set -euo pipefail

callers=300000
while [ $# -gt 0 ]; do
  case "$1" in
    --callers) callers=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "tools/windows-same-bytes.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

repo=$(cd "$(dirname "$0")/.." && pwd)
linux="$repo/build/tallyman"
windows="$repo/build-windows/tallyman.exe"
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
for need in "$linux" "$windows" "$repo/build/bench/gen_board" "$repo/build/examples/PCB/TALLY.CFG"; do
  [ -e "$need" ] || { echo "tools/windows-same-bytes.sh: $need is missing: build both presets first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tally-same-bytes-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/boards"
cp -r "$repo/build/examples/PCB" "$work/boards/PCB"
mkdir "$work/boards/BIG"
"$repo/build/bench/gen_board" "$callers" "$work/boards/BIG" >/dev/null

failures=0

# run SYSTEM BOARD RUNS... : each run is a quoted argument list, run in turn in a fresh copy.
run() {
  local system=$1 board=$2
  shift 2
  rm -rf "$work/here" "$work/$system"
  mkdir -p "$work/here" "$work/$system"
  cp -r "$work/boards/$board" "$work/here/$board"
  local n=0 args
  for args in "$@"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    if [ "$system" = linux ]; then
      (cd "$work/here/$board" && "$linux" $args >"$work/$system/out.$n" 2>"$work/$system/err.$n"; echo $? >"$work/$system/status.$n")
    else
      (cd "$work/here/$board" && WINEDEBUG=-all "$wine" "$windows" $args >"$work/$system/out.$n" 2>"$work/$system/err.$n"; echo $? >"$work/$system/status.$n")
    fi
  done
  (cd "$work/here/$board" && find . -type f ! -name '*.TLJ' ! -name '*.TL1' | sort) >"$work/$system/files"
  while read -r file; do
    mkdir -p "$work/$system/board/$(dirname "$file")"
    cp "$work/here/$board/$file" "$work/$system/board/$file"
  done <"$work/$system/files"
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

compare() {
  local board=$1
  shift
  echo "$board: $*"
  run linux "$board" "$@"
  run windows "$board" "$@"
  local n
  for n in $(seq 1 $#); do
    same "exit status ($n)" "$work/linux/status.$n" "$work/windows/status.$n"
    same "stderr ($n)" "$work/linux/err.$n" "$work/windows/err.$n"
    if cmp -s "$work/linux/out.$n" "$work/windows/out.$n"; then
      same "stdout ($n)" "$work/linux/out.$n" "$work/windows/out.$n"
    else
      # Only the file lines' path form may differ.
      sed -e '/^Users file: \|^Report: \|^Journal: /{s#^\([A-Za-z ]*: \)Z:\\#\1/#;s#\\#/#g}' \
        "$work/windows/out.$n" >"$work/windows/out.$n.posix"
      { diff "$work/linux/out.$n" "$work/windows/out.$n" || true; } | sed -n 's/^[<>] /    /p' | head -4
      same "stdout, paths as on POSIX ($n)" "$work/linux/out.$n" "$work/windows/out.$n.posix"
    fi
  done
  same "list of the board's files" "$work/linux/files" "$work/windows/files"
  local file
  while read -r file; do
    same "${file#./}" "$work/linux/board/$file" "$work/windows/board/$file"
  done <"$work/linux/files"
}

compare PCB "TALLY.CFG"
compare PCB "TALLY.CFG /ADJUST"
compare PCB "TALLY.CFG /ADJUST" "TALLY.CFG /UNDO"
compare BIG "TALLY.CFG"
compare BIG "TALLY.CFG /ADJUST"

if [ "$failures" -ne 0 ]; then
  echo "$failures comparisons differ"
  exit 1
fi
echo "every comparison holds"
