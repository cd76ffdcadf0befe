#!/usr/bin/env bash
# The black-box tests of whole runs (the native tests/e2e binary) against
# a Windows build, tallyman.exe under Wine: TALLYMAN names
# tests/windows/tallyman-wine. Both builds must be there
# (cmake --build --preset default; cmake --build --preset windows, or
# --preset windows-x86 for the 32-bit one with --build build-windows-x86).
# The tests that need what only POSIX has, or that compare text the
# Windows build writes its own way by design, are left out by name in
# tests/windows/excluded.txt, each with its reason; every other test must
# pass. The Windows build's
# lines end in CR LF: the tests compare them as LF lines, and an LF without
# its CR fails them (with_lf_line_ends in tests/support/process.h).
#
#   bash tests/windows/run.sh [--build DIR] [--jobs N]
#
# --build: the Windows build's folder, build-windows unless given (a path
# relative to the repository's top); its tallyman.exe and hold_file.exe
# are the ones run, under the Wine that build found (TALLY_WINE in its
# CMakeCache.txt: the 32-bit loader for a 32-bit build; WINE to change it).
# Wine runs in build-windows/wine-prefix (WINEPREFIX to change it), made
# on first use, a 64-bit prefix that runs both builds; its server is
# started persistent and booted first, so that Wine's own services start
# with /dev/null for their output and do not hold a test's pipes open, and
# so that no run waits for the boot.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(($(nproc) + 2))
[ "$jobs" -le 8 ] || jobs=8
build=build-windows
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "tests/windows/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$build" in
  /*) ;;
  *) build="$repo/$build" ;;
esac

e2e="$repo/build/tests/e2e/test_e2e"
exe="$build/tallyman.exe"
hold_file="$build/tests/windows/hold_file.exe"
for need in "$e2e" "$exe" "$hold_file"; do
  [ -x "$need" ] || [ -f "$need" ] || { echo "tests/windows/run.sh: $need is missing: build both presets first" >&2; exit 2; }
done

# Left out, by name: the test_e2e lines of tests/windows/excluded.txt,
# each with its reason there.
excluded=()
while read -r binary name _; do
  if [ "$binary" = test_e2e ]; then excluded+=("$name"); fi
done < <(sed -e 's/#.*//' "$repo/tests/windows/excluded.txt")
filter=$(IFS=:; echo "${excluded[*]}")

export WINEPREFIX=${WINEPREFIX:-$repo/build-windows/wine-prefix}
export WINEDEBUG=-all
export TALLYMAN="$repo/tests/windows/tallyman-wine"
export TALLY_WINDOWS_EXE="$exe"
# The program that holds a file open as another Windows program would;
# its presence tells the tests of Windows's own behaviour that the
# tallyman under test is the Windows build.
export TALLY_WINDOWS_HOLD_FILE="$hold_file"
# Wine as the build found it for its own tests (the 32-bit loader for the
# 32-bit build, wine64 for the 64-bit one).
if [ -z "${WINE:-}" ]; then
  WINE=$(sed -n 's/^TALLY_WINE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null)
  [ -n "$WINE" ] || WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
fi
export WINE
unset DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null || true  # fails only where one runs already
"$(command -v wine64 || echo /usr/lib/wine/wine64)" wineboot -i >/dev/null 2>&1 </dev/null

# The tests in shards, each its own process; every shard's output is kept
# and shown when it fails.
out=$(mktemp -d "${TMPDIR:-/tmp}/tally-windows-e2e-XXXXXX")
trap 'rm -rf "$out"' EXIT
started=$(date +%s)
pids=()
for ((i = 0; i < jobs; i++)); do
  GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i "$e2e" --gtest_filter="-$filter" --gtest_brief=1 \
    </dev/null >"$out/shard.$i" 2>&1 &
  pids+=($!)
done
failed=0
for ((i = 0; i < jobs; i++)); do
  if ! wait "${pids[$i]}"; then
    failed=1
    cat "$out/shard.$i"
  fi
done
passed=$(awk '/^\[  PASSED  \] [0-9]+ tests?\./ { n += $4 } END { print n + 0 }' "$out"/shard.*)
echo "tests/windows/run.sh: ${passed:-0} tests of tests/e2e passed against ${exe#"$repo"/}, ${#excluded[@]} names left out, $(($(date +%s) - started)) s"
exit $failed
