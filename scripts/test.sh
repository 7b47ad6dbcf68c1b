#!/usr/bin/env bash
# Builds every deliverable and runs the whole test suite twice: once as built
# for users, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

# One verdict line at the end, whatever happened before it.
verdict() {
  local status=$?
  if [ "$status" -eq 0 ]; then
    echo "== PASS: every test passed, plain and under ASan/UBSan"
  else
    echo "== FAIL: see the first failure above (exit status $status)"
  fi
}
trap verdict EXIT

echo "== plain build and tests"
run_suite build
echo "== sanitized build and tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
run_suite build-sanitize -DPELK_SANITIZE=ON -DPELK_BUILD_EXAMPLES=OFF
