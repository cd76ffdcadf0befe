#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for a given time
# on a copy of its seed corpus; fails when any target finds a crash, a
# leak, a timeout or a broken expectation.
#
#   bash tests/fuzz/run.sh [--ci] [--seconds N] [--parallel] [--build-dir DIR] [TARGET...]
#
#   --seconds N    run each target N seconds (default 600)
#   --ci           the short form for CI: 30 seconds each, one after another
#   --parallel     run the targets at the same time instead (the long run)
#   --build-dir    where to build (default build-fuzz in the source tree)
#   TARGET         fuzz_config, fuzz_board_config, fuzz_record, fuzz_run,
#                  fuzz_console_rows, fuzz_journal (default: all six)
#
# Each target runs as one process (no -jobs or -workers), so a run takes
# the same time on any machine. The committed corpus is never written: a
# target grows a copy in BUILD/runs/TARGET/corpus, and a finding is kept
# in BUILD/runs/TARGET/ as crash-*, leak-*, timeout-* or oom-*, with the
# log beside it. To replay one:  BUILD/TARGET BUILD/runs/TARGET/crash-...
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds=600
parallel=0
build_dir="$root/build-fuzz"
targets=()
all_targets=(fuzz_config fuzz_board_config fuzz_record fuzz_run fuzz_console_rows fuzz_journal)

while [ $# -gt 0 ]; do
  case "$1" in
    --ci) seconds=30 ;;
    --seconds) seconds="${2:?--seconds needs a number}"; shift ;;
    --seconds=*) seconds="${1#*=}" ;;
    --parallel) parallel=1 ;;
    --build-dir) build_dir="${2:?--build-dir needs a folder}"; shift ;;
    --build-dir=*) build_dir="${1#*=}" ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    fuzz_*) targets+=("$1") ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
case "$seconds" in ''|*[!0-9]*) echo "run.sh: --seconds wants a whole number" >&2; exit 2 ;; esac
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"

# Longest input per target: a record and its extras; a users file of a
# dozen callers with its configurations; configuration files longer than
# the line reader's 4096-byte buffer and its 4096-byte line limit; some
# hundred writes into the console; a journal with two lines longer than
# its 8192-byte limit.
max_len() {
  case "$1" in
    fuzz_config|fuzz_board_config) echo 9000 ;;
    fuzz_record) echo 512 ;;
    fuzz_run) echo 8192 ;;
    fuzz_console_rows) echo 4096 ;;
    fuzz_journal) echo 20000 ;;
  esac
}

# ---- clang++ with libFuzzer, installed when missing
cxx="${FUZZ_CXX:-}"
if [ -z "$cxx" ]; then
  for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null; then cxx="$candidate"; break; fi
  done
fi
can_link_fuzzer() {
  [ -n "$cxx" ] || return 1
  local probe
  probe="$(mktemp -d)"
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$probe/probe.cpp"
  local ok=0
  "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null || ok=1
  rm -rf "$probe"
  return $ok
}
if ! can_link_fuzzer; then
  echo "== installing clang and libFuzzer"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q clang libclang-rt-14-dev || $sudo apt-get install -y -q clang-14 libclang-rt-14-dev
  cxx=""
  for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null; then cxx="$candidate"; break; fi
  done
  can_link_fuzzer || { echo "run.sh: $cxx cannot link a libFuzzer target" >&2; exit 1; }
fi
for tool in cmake ninja; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

# ---- build
echo "== building the fuzz targets with $cxx in $build_dir"
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target "${targets[@]}"

# ---- run
# A finding ends the target's run (libFuzzer stops at the first); leaks
# are findings too. Undefined behaviour aborts (the build makes it fatal).
# fuzz_run lays out a board of files twice per input: in memory, where
# there is a memory file system, rather than on the disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_target() {
  local target="$1" work="$build_dir/runs/$1"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$here/corpus/$target/"* "$work/corpus/"
  local dict=()
  [ -f "$here/dict/$target.dict" ] && dict=(-dict="$here/dict/$target.dict")
  # Absolute paths throughout: libFuzzer writes new inputs and findings
  # relative to nothing else.
  local started=$SECONDS rc=0
  (cd "$work" && "$build_dir/$target" \
      -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$work/" "${dict[@]}" "$work/corpus" \
      >"$work/log" 2>&1) || rc=$?
  echo $((SECONDS - started)) >"$work/seconds"
  return $rc
}

# The figures from a target's log: executions, executions per second,
# coverage (edges) and features at the end of the run, corpus size.
summary() {
  local target="$1" log="$build_dir/runs/$1/log" status="$2"
  local execs speed cov ft corp last took
  took="$(cat "$build_dir/runs/$1/seconds" 2>/dev/null || echo '?')"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  last="$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: ' | tail -n 1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[kKmM]*b\).*/\1/p' <<<"$last")"
  local result="ok"
  [ "$status" -eq 0 ] || result="FINDING (exit $status)"
  printf '%-18s %5ss %12s execs %8s exec/s  cov %-6s ft %-7s corpus %-12s %s\n' \
    "$target" "$took" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
}

declare -A status
if [ "$parallel" -eq 1 ]; then
  echo "== running ${targets[*]} at the same time, ${seconds}s each"
  declare -A pids
  for target in "${targets[@]}"; do
    run_target "$target" &
    pids[$target]=$!
  done
  for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then status[$target]=0; else status[$target]=$?; fi
  done
else
  for target in "${targets[@]}"; do
    echo "== $target, ${seconds}s"
    if run_target "$target"; then status[$target]=0; else status[$target]=$?; fi
  done
fi

echo "== figures"
failed=0
for target in "${targets[@]}"; do
  summary "$target" "${status[$target]}"
done
for target in "${targets[@]}"; do
  [ "${status[$target]}" -eq 0 ] && continue
  failed=1
  work="$build_dir/runs/$target"
  echo "== $target found something; the end of its log ($work/log):"
  tail -n 60 "$work/log"
  for finding in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
    [ -e "$finding" ] && echo "replay: $build_dir/$target $finding"
  done
done
exit $failed
