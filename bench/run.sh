#!/usr/bin/env bash
# The benchmarks of tallyman (see bench/README.md): builds what they need in
# Release mode, generates synthetic boards into a temporary folder, runs
# the measurements interleaved with several repetitions and prints the
# medians, the ratios the targets are stated in, and the peak memory.
#
#   bash bench/run.sh [--reps N] [--sizes "500 65535 1000000"] [--build DIR]
#
# Every repetition runs, for each size in turn: the floor (cat of the
# page-cached users file to /dev/null), LOCAL with the plain log to
# /dev/null, LOCAL on a pseudo-terminal, LOCAL on the board where every
# caller is moved, and ADJUST on a fresh copy of that board.
set -euo pipefail

reps=5
sizes="500 65535 1000000"
repo=$(cd "$(dirname "$0")/.." && pwd)
build="${TMPDIR:-/tmp}/tally-bench-build"

while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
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

work=$(mktemp -d "${TMPDIR:-/tmp}/tally-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results"
: >"$results"

echo "== generating boards in $work"
for n in $sizes; do
  mkdir -p "$work/$n/board" "$work/$n/moved" "$work/$n/adjust"
  "$gen" "$n" "$work/$n/board"
  "$gen" --all-moved "$n" "$work/$n/moved"
  cp "$work/$n/moved/TALLY.CFG" "$work/$n/moved/PCBOARD.DAT" "$work/$n/adjust/"
  cat "$work/$n/board/USERS" "$work/$n/moved/USERS" >/dev/null  # into the page cache
done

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

# ADJUST on a board where every caller is moved: a fresh copy each time,
# written out and in the page cache before the clock starts.
fresh_copy() {
  local n=$1
  cp "$work/$n/moved/USERS" "$work/$n/adjust/USERS"
  sync "$work/$n/adjust/USERS"
  cat "$work/$n/adjust/USERS" >/dev/null
}

# After the first ADJUST run: every record changed, and in its level byte only.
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

echo "== measuring: $reps repetitions of: $sizes"
export LANG=C.UTF-8
# Repetition 0 warms up (page cache, loader, CPU frequency) and is not counted.
for rep in $(seq 0 "$reps"); do
  for n in $sizes; do
    board="$work/$n/board"
    run floor "$n" "$measure" -- cat "$board/USERS"
    run local "$n" "$measure" -- "$tallyman" "$board/TALLY.CFG"
    run terminal "$n" env TERM=xterm-256color "$measure" --pty -- "$tallyman" "$board/TALLY.CFG"
    run local_moved "$n" "$measure" -- "$tallyman" "$work/$n/moved/TALLY.CFG"
    fresh_copy "$n"
    run adjust "$n" "$measure" -- "$tallyman" "$work/$n/adjust/TALLY.CFG" /ADJUST
    # Its written pages go out now, not under the next measurement.
    sync "$work/$n/adjust/USERS"
    if [ "$rep" = 0 ]; then check_adjusted "$n"; fi
  done
  if [ "$rep" = 0 ]; then
    : >"$results"
  else
    echo "   repetition $rep of $reps done"
  fi
done

cp "$results" "$build/bench-results.txt"  # every run: kind, callers, wall us, peak RSS KiB

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo
echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}, Linux $(uname -r)"
echo "Medians of $reps runs, wall time in ms (from fork to exit), peak RSS in KiB (largest of the runs)."
echo
awk -v sizes="$sizes" '
  { key = $1 " " $2; walls[key] = walls[key] " " $3; if ($4 > rss[key]) rss[key] = $4 }
  function median(list,   a, k, i, j, t) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    split(sizes, ns, " ")
    printf "%9s %8s %8s %8s %8s %9s %8s %11s %9s %8s %13s\n", "callers", "floor", "LOCAL", "L/floor", "terminal", "term/plain", "LOCAL*", "ADJUST*", "ADJ/LOC*", "ms/1000", "peak RSS KiB"
    for (i = 1; i in ns; i++) {
      n = ns[i]
      f = median(walls["floor " n]) / 1000; l = median(walls["local " n]) / 1000
      t = median(walls["terminal " n]) / 1000; m = median(walls["local_moved " n]) / 1000
      a = median(walls["adjust " n]) / 1000
      peak = 0
      for (kind in rss) if (split(kind, p, " ") && p[2] == n && p[1] != "floor" && rss[kind] > peak) peak = rss[kind]
      printf "%9d %8.2f %8.2f %8.2f %8.2f %9.2f %8.2f %11.2f %9.2f %8.3f %13d\n", n, f, l, l / f, t, t / l, m, a, a / m, l / n * 1000, peak
      last_l = l; last_f = f; last_t = t; last_m = m; last_a = a; last_n = n
      if (n == 500) small = l
      if (min_peak == "" || peak < min_peak) min_peak = peak
      if (peak > max_peak) max_peak = peak
    }
    print ""
    print "LOCAL*, ADJUST*: the board where every caller is moved (ADJUST on a fresh copy each run)."
    print ""
    printf "target LOCAL <= 3x floor at %d callers:   %.2fx  %s\n", last_n, last_l / last_f, last_l <= 3 * last_f ? "met" : "MISSED"
    printf "target ADJUST* <= 2x LOCAL* (all moved):  %.2fx  %s\n", last_a / last_m, last_a <= 2 * last_m ? "met" : "MISSED"
    printf "target terminal <= 1.2x plain:            %.2fx  %s\n", last_t / last_l, last_t <= 1.2 * last_l ? "met" : "MISSED"
    printf "target peak RSS constant and < 8 MiB:     %d..%d KiB  %s\n", min_peak, max_peak, max_peak < 8192 && max_peak - min_peak < 1024 ? "met" : "MISSED"
    if (small != "") printf "target 500 callers in < 5 ms:             %.2f ms  %s\n", small, small < 5 ? "met" : "MISSED"
  }' "$results"
