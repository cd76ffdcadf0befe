#!/usr/bin/env bash
# The house's clang-tidy checks (.clang-tidy at the top) over every POSIX
# source file of src/, with the compile commands of a configured build;
# any warning fails. The Windows files are not in a POSIX build's compile
# commands, and are left to the Windows build's own warnings.
#
#   bash tools/tidy.sh [BUILD_DIR]     (default: build)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
[ -f "$build/compile_commands.json" ] || { echo "tools/tidy.sh: $build/compile_commands.json is missing: configure a build first" >&2; exit 2; }
command -v clang-tidy >/dev/null || { echo "tools/tidy.sh: clang-tidy is not installed" >&2; exit 2; }

cd "$repo"
jobs=$(nproc)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# One process per file, side by side; their findings gathered, each once.
find src -name '*.cpp' ! -name '*_win32.cpp' -print0 |
  xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p "$build" >"$out" 2>/dev/null || true
if grep -q "warning:\|error:" "$out"; then
  grep "warning:\|error:" "$out" | sort -u >&2
  echo "tools/tidy.sh: clang-tidy found the above" >&2
  exit 1
fi
echo "tools/tidy.sh: $(find src -name '*.cpp' ! -name '*_win32.cpp' | wc -l) files, no findings"
