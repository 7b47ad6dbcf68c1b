#!/usr/bin/env bash
# Builds the optimised libraries and the two demo programs, trains a network
# on the bundled digits set in floating point, converts it to fixed point and
# runs it there: the two accuracies are printed side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=build-demo
out=$build/demo_output

mkdir -p "$build"
log=$build/demo_build.log
echo "Building pelkdoubleMT, pelkfixedMT and the demo programs in $build ..."
if ! { cmake -S . -B "$build" -DPELK_BUILD_TESTS=OFF -DPELK_BUILD_EXAMPLES=ON &&
       cmake --build "$build" -j "$jobs" --target train_floating run_fixed; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
mkdir -p "$out"
echo

echo "== floating point (pelkdoubleMT)"
"$build"/examples/train_floating datasets "$out"
echo
echo "== fixed point (pelkfixedMT)"
"$build"/examples/run_fixed "$out"
echo
echo "Files in $out: digits.net, digits_fixed.net, digits_fixed.test"
