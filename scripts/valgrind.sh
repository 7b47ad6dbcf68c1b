#!/usr/bin/env bash
# Runs the plain test binaries (no sanitizer) under Valgrind's memcheck: an
# invalid read or write, a use of uninitialised memory, a bad free or a leak
# (definite or indirect) fails the run. This complements the sanitized build,
# whose LeakSanitizer already checks every test for leaks: memcheck sees the
# optimised code as users get it and catches uninitialised reads, which the
# sanitizers do not.
#
#   scripts/valgrind.sh [build directory, default build-valgrind]
#
# It configures and builds the unit tests, the cross-configuration test and
# the fuzz targets' corpus replays in that directory, then runs each binary
# under memcheck, several at once. Death tests run their children without
# memcheck (they re-execute the binary); the timing test is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-valgrind}
jobs=$(nproc 2>/dev/null || echo 2)

if ! command -v valgrind >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q valgrind
fi

start=$(date +%s)
cmake -S . -B "$build" -DPELK_BUILD_EXAMPLES=OFF -DPELK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target pelk_tests_double pelk_tests_fixed pelk_cross_configuration_test \
  pelk_fuzz_targets >/dev/null
echo "== built in $(($(date +%s) - start)) s"

memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
  --child-silent-after-fork=yes --num-callers=30 -q)

# name|command, one per line.
runs=()
runs+=("pelk_tests_double|$build/tests/pelk_tests_double --gtest_filter=-TrainDataFile.ReadsAMillionValuesQuickly")
runs+=("pelk_tests_fixed|$build/tests/pelk_tests_fixed --gtest_filter=-TrainDataFile.ReadsAMillionValuesQuickly")
runs+=("pelk_cross_configuration_test|$build/tests/pelk_cross_configuration_test")
for replay in "$build"/fuzz/fuzz_*; do
  [ -x "$replay" ] || continue
  name=$(basename "$replay")
  runs+=("$name|$replay fuzz/corpus/$name")
done

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
run_one() {
  local name=${1%%|*} command=${1#*|}
  local begin
  begin=$(date +%s)
  # shellcheck disable=SC2086
  if "${memcheck[@]}" $command >"$logs/$name.log" 2>&1; then
    echo "ok    $name ($(($(date +%s) - begin)) s)"
  else
    echo "FAIL  $name ($(($(date +%s) - begin)) s), see $logs/$name.log"
    touch "$logs/$name.failed"
  fi
}

echo "== memcheck, $jobs at a time"
start=$(date +%s)
running=0
for run in "${runs[@]}"; do
  run_one "$run" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true
echo "== memcheck took $(($(date +%s) - start)) s"

if compgen -G "$logs/*.failed" >/dev/null; then
  for failed in "$logs"/*.failed; do
    name=$(basename "$failed" .failed)
    echo "--- $name"
    grep -E '^==[0-9]+==' "$logs/$name.log" | head -n 60 || tail -n 40 "$logs/$name.log"
  done
  exit 1
fi
echo "== no memcheck error"
