#!/usr/bin/env bash
# The benchmarks of tallyman (see bench/README.md): builds what they need in
# Release mode, generates synthetic boards into a temporary folder, runs
# the measurements interleaved with several repetitions and prints the
# medians, the ratios the targets are stated in, and the peak memory.
#
#   bash bench/run.sh [--reps N] [--sizes "500 65535 1000000"] [--build DIR] [--cpu N]
#
# Every repetition runs, for each size in turn: the floor (cat of the
# page-cached users file to /dev/null), LOCAL with the plain log to
# /dev/null and to a pipe, LOCAL on a pseudo-terminal, ADJUST on a fresh
# copy of that board (the generator's own mix, where about 18% of the
# callers move), LOCAL on the board where every caller is moved, ADJUST on
# a fresh copy of that board, and one-byte pwrites of every level byte of
# another fresh copy. The first, uncounted repetition also counts ADJUST's
# and LOCAL's system calls on both boards with strace -c, where strace is
# installed, and the moves ADJUST made on the mixed board. With --cpu N every
# command measured runs on processor N alone (the reader of its pipe or
# terminal where the system puts it).
set -euo pipefail

reps=5
sizes="500 65535 1000000"
repo=$(cd "$(dirname "$0")/.." && pwd)
build="${TMPDIR:-/tmp}/tally-bench-build"
pin=()

while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --cpu) pin=(--cpu "$2"); shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
command -v strace >/dev/null || missing+=(strace)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q "${missing[@]}"
fi

echo "== building (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_TESTS=OFF >/dev/null
cmake --build "$build" --target tallyman gen_board bench_measure >/dev/null
tallyman="$build/tallyman"
gen="$build/bench/gen_board"
measure="$build/bench/bench_measure"
measure() { "$measure" "${pin[@]}" "$@"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tally-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results"
: >"$results"

echo "== generating boards in $work"
for n in $sizes; do
  mkdir -p "$work/$n/board" "$work/$n/moved" "$work/$n/adjust" "$work/$n/adjust_board"
  "$gen" "$n" "$work/$n/board"
  "$gen" --all-moved "$n" "$work/$n/moved"
  cp "$work/$n/moved/TALLY.CFG" "$work/$n/moved/PCBOARD.DAT" "$work/$n/adjust/"
  cp "$work/$n/board/TALLY.CFG" "$work/$n/board/PCBOARD.DAT" "$work/$n/adjust_board/"
  cat "$work/$n/board/USERS" "$work/$n/moved/USERS" >/dev/null  # into the page cache
done
# The boards written out now, not under the first measurements.
sync -f "$work"

# One measurement: KIND N then the measure command line; a run that does
# not end with status 0 stops the benchmark.
run() {
  local kind=$1 n=$2
  shift 2
  local line
  line=$("$@")
  read -r wall rss status <<<"$line"
  if [ "$status" != 0 ]; then
    echo "bench/run.sh: $kind at $n ended with status $status" >&2
    exit 1
  fi
  echo "$kind $n $wall $rss" >>"$results"
}

# ADJUST on a fresh copy of a board each time (adjust: the one where every
# caller is moved; adjust_board: the mixed one), written out and in the
# page cache before the clock starts.
fresh_copy() {
  local n=$1 from=moved to=adjust
  if [ "${2:-}" = board ]; then from=board to=adjust_board; fi
  cp "$work/$n/$from/USERS" "$work/$n/$to/USERS"
  sync "$work/$n/$to/USERS"
  cat "$work/$n/$to/USERS" >/dev/null
}

# System calls of one run under strace -c: the total of its calls column.
count_calls() {
  local out=$1
  shift
  strace -f -c -o "$out" "$@" >/dev/null 2>&1 || return 1
  awk '$NF == "total" { print $4 }' "$out"
}

# ADJUST's system calls less LOCAL's on the board where every caller is
# moved (moved) or on the mixed one (board), and the pwrites among them:
# "BOARD N ADJUST LOCAL PWRITES".
count_syscalls() {
  local n=$1 kind=$2 to=adjust local_calls adjust_calls pwrites
  command -v strace >/dev/null || return 0
  if [ "$kind" = board ]; then to=adjust_board; fi
  local_calls=$(cd "$work/$n/$kind" && count_calls "$work/strace.local" "$tallyman" TALLY.CFG) || return 0
  fresh_copy "$n" "$kind"
  adjust_calls=$(cd "$work/$n/$to" && count_calls "$work/strace.adjust" "$tallyman" TALLY.CFG /ADJUST) || return 0
  pwrites=$(awk '$NF == "pwrite64" { print $4 }' "$work/strace.adjust")
  echo "$kind $n $adjust_calls $local_calls ${pwrites:-0}" >>"$work/syscalls"
}

# After the first ADJUST run on the board where every caller is moved:
# every record changed, and in its level byte only.
check_adjusted() {
  local n=$1
  { cmp -l "$work/$n/moved/USERS" "$work/$n/adjust/USERS" || true; } | awk -v n="$n" '
    ($1 - 108) % 400 != 0 { other++ }
    END {
      if (NR != n || other > 0) {
        printf "bench/run.sh: ADJUST at %d changed %d bytes, %d of them outside a level byte\n", n, NR, other > "/dev/stderr"
        exit 1
      }
    }'
}

# After the first ADJUST run on the mixed board: only level bytes changed;
# how many (the moves, a byte each) goes to "N MOVES" in moves.
count_moves() {
  local n=$1
  { cmp -l "$work/$n/board/USERS" "$work/$n/adjust_board/USERS" || true; } | awk -v n="$n" '
    ($1 - 108) % 400 != 0 { other++ }
    END {
      if (NR == 0 || other > 0) {
        printf "bench/run.sh: ADJUST on the mixed board at %d changed %d bytes, %d of them outside a level byte\n", n, NR, other > "/dev/stderr"
        exit 1
      }
      print n, NR
    }' >>"$work/moves"
}

echo "== measuring: $reps repetitions of: $sizes"
export LANG=C.UTF-8
# Repetition 0 warms up (page cache, loader, CPU frequency) and is not counted.
for rep in $(seq 0 "$reps"); do
  for n in $sizes; do
    board="$work/$n/board"
    run floor "$n" measure -- cat "$board/USERS"
    run local "$n" measure -- "$tallyman" "$board/TALLY.CFG"
    run pipe "$n" measure --pipe -- "$tallyman" "$board/TALLY.CFG"
    run terminal "$n" env TERM=xterm-256color "$measure" "${pin[@]}" --pty -- "$tallyman" "$board/TALLY.CFG"
    fresh_copy "$n" board
    run adjust_board "$n" measure -- "$tallyman" "$work/$n/adjust_board/TALLY.CFG" /ADJUST
    sync "$work/$n/adjust_board/USERS"
    if [ "$rep" = 0 ]; then count_moves "$n"; fi
    run local_moved "$n" measure -- "$tallyman" "$work/$n/moved/TALLY.CFG"
    fresh_copy "$n"
    run adjust "$n" measure -- "$tallyman" "$work/$n/adjust/TALLY.CFG" /ADJUST
    # Its written pages go out now, not under the next measurement.
    sync "$work/$n/adjust/USERS"
    if [ "$rep" = 0 ]; then check_adjusted "$n"; fi
    # The floor of a write-back of one byte per caller, on the same disk.
    fresh_copy "$n"
    run pwrite "$n" measure --pwrite "$work/$n/adjust/USERS" "$n"
    sync "$work/$n/adjust/USERS"
    if [ "$rep" = 0 ]; then count_syscalls "$n" moved; count_syscalls "$n" board; fi
  done
  if [ "$rep" = 0 ]; then
    : >"$results"
  else
    echo "   repetition $rep of $reps done"
  fi
done

cp "$results" "$build/bench-results.txt"  # every run: kind, callers, wall us, peak RSS KiB
cp "$work/syscalls" "$build/bench-syscalls.txt" 2>/dev/null || true  # board, callers, ADJUST calls, LOCAL calls, pwrites
cp "$work/moves" "$build/bench-moves.txt"  # callers, moves on the mixed board

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo
echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}, Linux $(uname -r)"
if [ ${#pin[@]} -gt 0 ]; then echo "Every command measured ran on processor ${pin[1]} alone."; fi
echo "Medians of $reps runs, wall time in ms (from fork to exit), peak RSS in KiB (largest of the runs)."
echo
touch "$work/syscalls" "$work/moves"
awk -v sizes="$sizes" '
  FILENAME ~ /moves$/ { moves[$1] = $2; next }
  FILENAME ~ /syscalls$/ { calls_of[$1 " " $2] = $3 - $4; pw[$1 " " $2] = $5; next }
  { key = $1 " " $2; walls[key] = walls[key] " " $3; if ($4 > rss[key]) rss[key] = $4 }
  function median(list,   a, k, i, j, t) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    split(sizes, ns, " ")
    printf "%9s %8s %8s %7s %8s %7s %8s %7s %8s %9s %8s %8s %8s %7s %9s\n", "callers", "floor", "LOCAL", "L/flr", "pipe", "P/flr", "terminal", "T/L", "LOCAL*", "ADJUST*", "extra/mv", "pwrite", "X/pwr", "calls", "peak RSS"
    for (i = 1; i in ns; i++) {
      n = ns[i]
      f = median(walls["floor " n]) / 1000; l = median(walls["local " n]) / 1000
      p = median(walls["pipe " n]) / 1000
      t = median(walls["terminal " n]) / 1000; m = median(walls["local_moved " n]) / 1000
      a = median(walls["adjust " n]) / 1000
      # Per moved caller, in microseconds: every caller of that board moves.
      x = (a - m) * 1000 / n; w = median(walls["pwrite " n]) / n
      calls = ("moved " n) in calls_of ? sprintf("%.3f", calls_of["moved " n] / n) : "-"
      peak = 0
      for (kind in rss) if (split(kind, q, " ") && q[2] == n && q[1] != "floor" && q[1] != "pwrite" && rss[kind] > peak) peak = rss[kind]
      printf "%9d %8.2f %8.2f %7.2f %8.2f %7.2f %8.2f %7.2f %8.2f %9.2f %8.3f %8.3f %8.2f %7s %9d\n", n, f, l, l / f, p, p / f, t, t / l, m, a, x, w, x / w, calls, peak
      last_l = l; last_f = f; last_p = p; last_t = t; last_x = x; last_w = w; last_n = n
      last_calls = ("moved " n) in calls_of ? calls_of["moved " n] / n : ""; last_pw = ("moved " n) in pw ? pw["moved " n] / n : ""
      if (n == 500) small = l
      if (min_peak == "" || peak < min_peak) min_peak = peak
      if (peak > max_peak) max_peak = peak
    }
    print ""
    print "ms, except extra/mv (ADJUST* less LOCAL*, per moved caller) and pwrite (one 1-byte pwrite), in us."
    print "LOCAL*, ADJUST*: the board where every caller is moved (ADJUST on a fresh copy each run)."
    print "calls: ADJUST*'"'"'s system calls less LOCAL*'"'"'s, per moved caller (strace -c, first repetition)."
    print ""
    print "The mixed board (the generator'"'"'s own, LOCAL above), ADJUST on a fresh copy each run:"
    printf "%9s %8s %8s %9s %8s %8s %8s %7s\n", "callers", "moves", "LOCAL", "ADJUST", "extra/mv", "pwrite", "X/pwr", "calls"
    for (i = 1; i in ns; i++) {
      n = ns[i]
      if (!(n in moves) || moves[n] == 0) continue
      l = median(walls["local " n]) / 1000; a = median(walls["adjust_board " n]) / 1000
      x = (a - l) * 1000 / moves[n]; w = median(walls["pwrite " n]) / n
      calls = ("board " n) in calls_of ? sprintf("%.3f", calls_of["board " n] / moves[n]) : "-"
      printf "%9d %8d %8.2f %9.2f %8.3f %8.3f %8.2f %7s\n", n, moves[n], l, a, x, w, x / w, calls
      mix_x = x; mix_w = w; mix_calls = ("board " n) in calls_of ? calls_of["board " n] / moves[n] : ""
      mix_pw = ("board " n) in pw ? pw["board " n] / moves[n] : ""
    }
    print "extra/mv: ADJUST less LOCAL, per moved caller, in us; calls: ADJUST'"'"'s system calls less LOCAL'"'"'s, per moved caller."
    print ""
    printf "target LOCAL <= 2.5x floor at %d callers:       %.2fx  %s\n", last_n, last_l / last_f, last_l <= 2.5 * last_f ? "met" : "MISSED"
    printf "target LOCAL to a pipe <= 2.5x floor:            %.2fx  %s\n", last_p / last_f, last_p <= 2.5 * last_f ? "met" : "MISSED"
    printf "target ADJUST* extra per move <= 1.3x pwrite:    %.2fx  %s\n", last_x / last_w, last_x <= 1.3 * last_w ? "met" : "MISSED"
    if (last_calls != "")
      printf "target ADJUST* <= 1.02 calls per moved caller:   %.3f (pwrite %.3f)  %s\n", last_calls, last_pw, last_calls <= 1.02 ? "met" : "MISSED"
    if (mix_w != "")
      printf "target ADJUST extra per move <= 1.5x pwrite:     %.2fx  %s\n", mix_x / mix_w, mix_x <= 1.5 * mix_w ? "met" : "MISSED"
    if (mix_calls != "")
      printf "target ADJUST <= 1.10 calls per moved caller:    %.3f (pwrite %.3f)  %s\n", mix_calls, mix_pw, mix_calls <= 1.10 ? "met" : "MISSED"
    printf "target terminal <= plain:                        %.2fx  %s\n", last_t / last_l, last_t <= last_l ? "met" : "MISSED"
    printf "target peak RSS constant and < 8 MiB:            %d..%d KiB  %s\n", min_peak, max_peak, max_peak < 8192 && max_peak - min_peak < 1024 ? "met" : "MISSED"
    if (small != "") printf "target 500 callers in < 2 ms:                    %.2f ms  %s\n", small, small < 2 ? "met" : "MISSED"
  }' "$work/moves" "$work/syscalls" "$results"
