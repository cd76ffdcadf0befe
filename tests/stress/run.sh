#!/usr/bin/env bash
# Crash, concurrency and bad-input checks of the real tallyman.
#
#   bash tests/stress/run.sh        full form: SIGKILL and SIGINT at 50 moments
#                                   each (SIGTERM, SIGHUP at 10) on 100,000
#                                   callers; a 200,000-caller soak with 10,000
#                                   node updates; bad input
#   bash tests/stress/run.sh --ci   short form: 10 moments each (3) on 20,000
#                                   callers; 20,000 callers and 1,000 updates;
#                                   the same bad input
#
# Each check prints its figures and fails on any violation. The checks run
# against the default build (build/, made with the README's command when it
# is missing); TALLY_BUILD names another build folder, TALLY_STRESS_SEED
# another seed (the default is fixed, so a failure can be repeated).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TALLY_BUILD:-build}
seed=${TALLY_STRESS_SEED:-20240601}
form=full
case "${1:-}" in
  --ci) form=ci ;;
  "") ;;
  *) echo "usage: $0 [--ci]" >&2; exit 2 ;;
esac

if [ "$form" = ci ]; then
  crash_callers=20000 moments=10 other_moments=3 soak_callers=20000 updates=1000
else
  crash_callers=100000 moments=50 other_moments=10 soak_callers=200000 updates=10000
fi

if [ ! -x "$build/tallyman" ]; then
  if [ "$build" != build ]; then
    echo "no $build/tallyman: build it first" >&2
    exit 2
  fi
  cmake --preset default && cmake --build --preset default
fi
# The checks themselves are part of the build; bring them up to date.
cmake --build "$build" --target tallyman stress_crash stress_soak test_stress_bad_input

tallyman=$(realpath "$build/tallyman")
checks="$build/tests/stress"
passed=0
failed=0
check() {
  local name=$1
  shift
  echo "-- $name"
  local started=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
  echo "   ($((SECONDS - started)) s)"
}

echo "== stress checks, $form form, seed $seed"
check "crash consistency: SIGKILL" \
  "$checks/stress_crash" --tallyman "$tallyman" --signal kill \
  --callers "$crash_callers" --moments "$moments" --seed "$seed"
check "crash consistency: SIGINT" \
  "$checks/stress_crash" --tallyman "$tallyman" --signal int \
  --callers "$crash_callers" --moments "$moments" --seed "$((seed + 1))"
check "crash consistency: SIGTERM and SIGHUP" \
  sh -c '"$0" --signal term "$@" && "$0" --signal hup "$@"' "$checks/stress_crash" \
  --tallyman "$tallyman" --callers "$crash_callers" --moments "$other_moments" --seed "$((seed + 2))"
check "concurrency soak" \
  "$checks/stress_soak" --tallyman "$tallyman" \
  --callers "$soak_callers" --updates "$updates" --seed "$seed"
check "bad input" \
  env TALLYMAN="$tallyman" "$checks/test_stress_bad_input" --gtest_brief=1

echo "stress: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
