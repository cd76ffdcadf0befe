#!/usr/bin/env bash
# Runs the x86-64 build (build/tallyman) and each ARM build (arm64
# build-linux-arm64/tallyman, armhf build-linux-armhf/tallyman, under
# qemu-user) on fresh copies of the same board, at the same place, one
# after the other, and compares what they leave: the exit status, standard
# output (the log, written to a file), standard error, every file of the
# board, and the journals without the times they hold (the started line,
# and the time on an undone line).
#
#   bash tools/arm-same-bytes.sh [--callers N]
#
# Boards: the sample board (build/examples/PCB) in LOCAL, /ADJUST, and
# /ADJUST followed by /UNDO; a board of N callers (65535 unless given)
# made by build/bench/gen_board, in LOCAL and /ADJUST. Exit status 0 when
# every comparison holds.
set -euo pipefail

callers=65535
while [ $# -gt 0 ]; do
  case "$1" in
    --callers) callers=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "tools/arm-same-bytes.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

repo=$(cd "$(dirname "$0")/.." && pwd)
for need in "$repo/build/tallyman" "$repo/build/bench/gen_board" "$repo/build/examples/PCB/TALLY.CFG" \
  "$repo/build-linux-arm64/tallyman" "$repo/build-linux-armhf/tallyman"; do
  [ -e "$need" ] || { echo "tools/arm-same-bytes.sh: $need is missing: build the presets first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tally-arm-same-bytes-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/boards"
cp -r "$repo/build/examples/PCB" "$work/boards/PCB"
mkdir "$work/boards/BIG"
"$repo/build/bench/gen_board" "$callers" "$work/boards/BIG" >/dev/null
failures=0

# run SYSTEM BOARD RUNS...: each run an argument list, in turn, in a fresh
# copy of the board; SYSTEM is x86-64, arm64 or armhf.
run() {
  local system=$1 board=$2 out="$work/$1" n=0 args
  shift 2
  local cmd
  case $system in
    x86-64) cmd=("$repo/build/tallyman") ;;
    arm64) cmd=(qemu-aarch64 -L /usr/aarch64-linux-gnu "$repo/build-linux-arm64/tallyman") ;;
    armhf) cmd=(qemu-arm -L /usr/arm-linux-gnueabihf "$repo/build-linux-armhf/tallyman") ;;
  esac
  rm -rf "$work/here" "$out"
  mkdir -p "$work/here" "$out"
  cp -r "$work/boards/$board" "$work/here/$board"
  for args in "$@"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    (cd "$work/here/$board" && { "${cmd[@]}" $args >"$out/out.$n" 2>"$out/err.$n" && echo 0 || echo $?; } >"$out/status.$n")
  done
  (cd "$work/here/$board" && find . -type f | sort) >"$out/files"
  while read -r file; do
    mkdir -p "$out/board/$(dirname "$file")"
    case "$file" in
      *.TLJ|*.TL1) sed -e '/^started /d' -e 's/^undone [^ ]* /undone TIME /' "$work/here/$board/$file" >"$out/board/$file" ;;
      *) cp "$work/here/$board/$file" "$out/board/$file" ;;
    esac
  done <"$out/files"
}

same() {
  if cmp -s "$2" "$3"; then
    printf '  %-28s same bytes (%s bytes)\n' "$1" "$(wc -c <"$2")"
  else
    printf '  %-28s DIFFER\n' "$1"
    failures=$((failures + 1))
  fi
}

compare() {
  local board=$1 system n file
  shift
  run x86-64 "$board" "$@"
  for system in arm64 armhf; do
    echo "$board: $* ($system)"
    run $system "$board" "$@"
    for n in $(seq 1 $#); do
      same "exit status ($n)" "$work/x86-64/status.$n" "$work/$system/status.$n"
      same "stdout ($n)" "$work/x86-64/out.$n" "$work/$system/out.$n"
      same "stderr ($n)" "$work/x86-64/err.$n" "$work/$system/err.$n"
    done
    same "list of the board's files" "$work/x86-64/files" "$work/$system/files"
    while read -r file; do
      same "${file#./}" "$work/x86-64/board/$file" "$work/$system/board/$file"
    done <"$work/x86-64/files"
  done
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
