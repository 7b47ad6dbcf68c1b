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

# The Python package, installed as a user installs it (offline, Debian's
# Python and packages; the libraries bundled are those of the plain build),
# then its tests run against the installed copy and the plain build's tools.
run_python_suite() {
  local python=/usr/bin/python3 root=$PWD scratch
  if ! "$python" -c "import numpy, pytest, sklearn, onnx, setuptools, wheel" 2>/dev/null; then
    echo "$python lacks numpy, pytest, sklearn, onnx, setuptools or wheel: apt-get install python3-numpy" \
      "python3-pytest python3-sklearn python3-onnx python3-setuptools python3-wheel python3-pip (.ci/run does)" >&2
    return 1
  fi
  scratch=$(mktemp -d)
  PELK_LIBRARY_DIR="$root/build" PIP_ROOT_USER_ACTION=ignore "$python" -m pip install --quiet \
    --disable-pip-version-check --no-build-isolation --no-index --no-deps --target "$scratch/site" ./python
  (cd "$scratch" && env -u PELK_LIBRARY_DIR PYTHONPATH="$scratch/site" PYTHONDONTWRITEBYTECODE=1 \
    PELK_TOOL_DIR="$root/build/tools" "$python" -m pytest -q -p no:cacheprovider "$root/python/tests") ||
    { rm -rf "$scratch"; return 1; }
  rm -rf "$scratch"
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
echo "== Python package: installed into a scratch directory, its tests run there"
run_python_suite
echo "== sanitized build and tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
run_suite build-sanitize -DPELK_SANITIZE=ON -DPELK_BUILD_EXAMPLES=OFF
echo "== separate networks on four threads under ThreadSanitizer (the library and that test only)"
tsan=(-DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread -DPELK_BUILD_TOOLS=OFF -DPELK_BUILD_EXAMPLES=OFF)
cmake -S . -B build-tsan "${tsan[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target pelk_thread_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/pelk_thread_test
