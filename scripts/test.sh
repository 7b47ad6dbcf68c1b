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

echo "== plain build and tests"
run_suite build
echo "== sanitized build and tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
run_suite build-sanitize -DPELK_SANITIZE=ON -DPELK_BUILD_EXAMPLES=OFF
echo "== separate networks on four threads under ThreadSanitizer (the library and that test only)"
tsan=(-DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread -DPELK_BUILD_TOOLS=OFF -DPELK_BUILD_EXAMPLES=OFF)
cmake -S . -B build-tsan "${tsan[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target pelk_thread_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/pelk_thread_test
