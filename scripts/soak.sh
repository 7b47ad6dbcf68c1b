#!/usr/bin/env bash
# Soak: a million incremental epochs of a small network under AddressSanitizer
# and UndefinedBehaviorSanitizer, printing resident memory as it goes; fails
# when it grows by more than a MiB after the first thousand epochs or on any
# sanitizer report. Takes minutes; not part of CI.
#
#   scripts/soak.sh [epochs, default 1000000]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PELK_SOAK_BUILD:-build-soak}
# (the tools option defines the static builds; only the library is built)
cmake -S . -B "$build" -DPELK_SANITIZE=ON -DPELK_BUILD_TESTS=OFF -DPELK_BUILD_TOOLS=ON \
  -DPELK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target pelk_static_double_checked >/dev/null
g++ -std=c++20 -g -O1 -ffp-contract=off -fsanitize=address,undefined -Iinclude \
  tests/soak/incremental_soak.cpp "$build/libpelk_static_double_checked.a" -lm -o "$build/incremental_soak"
ASAN_OPTIONS=detect_leaks=1 "$build/incremental_soak" "${1:-1000000}"
