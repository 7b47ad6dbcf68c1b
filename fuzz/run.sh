#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build directory of their own, and runs each
# target for a bounded time. Fails on any finding: a crash, a sanitizer
# report, a leak, an input slower than the timeout or one that uses too much
# memory. The input that caused it is left in <build>/findings/<target>/; add
# it to fuzz/corpus/<target>/ with a unit test once it is mended.
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#
# Environment: PELK_FUZZ_BUILD (build directory, default build-fuzz),
# PELK_FUZZ_JOBS (targets run at once, default: the number of cores),
# PELK_FUZZ_CXXFLAGS (more compiler flags for the whole fuzz build).
# New inputs found are kept in <build>/corpus/<target>/, so that a later run
# in the same directory starts from them; the corpus in the tree is only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${PELK_FUZZ_BUILD:-build-fuzz}
jobs=${PELK_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
all_targets=(
  fuzz_configuration_reader_floating fuzz_configuration_reader_fixed
  fuzz_train_data_floating fuzz_train_data_fixed
  fuzz_network_builder_floating fuzz_network_builder_fixed
  fuzz_scale_reader_floating fuzz_tool_options_floating
)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

# clang with libFuzzer's runtime; installed when missing (CI runs as root).
libfuzzer_works() {
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local status=$?
  rm -rf "$probe"
  return $status
}
if ! command -v clang++ >/dev/null || ! libfuzzer_works; then
  echo "== installing clang and libFuzzer"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q clang libclang-rt-dev
fi

echo "== building the fuzz targets with clang in $build"
start=$(date +%s)
mkdir -p "$build/logs"
if ! { cmake -S . -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link ${PELK_FUZZ_CXXFLAGS:-}" \
  -DPELK_SANITIZE=ON -DPELK_FUZZ_ENGINE=libfuzzer \
  -DPELK_BUILD_TESTS=OFF -DPELK_BUILD_TOOLS=OFF -DPELK_BUILD_EXAMPLES=OFF &&
  cmake --build "$build" -j "$jobs" --target pelk_fuzz_targets; } >"$build/logs/build.log" 2>&1; then
  tail -n 40 "$build/logs/build.log"
  echo "== the fuzz build failed (whole log: $build/logs/build.log)"
  exit 1
fi
echo "   built in $(($(date +%s) - start)) s"

dictionary_of() {
  case $1 in
    fuzz_configuration_reader_*) echo fuzz/configuration.dict ;;
    fuzz_train_data_*) echo fuzz/train_data.dict ;;
  esac
}

# One target: its own corpus and findings folders and log.
run_target() {
  local target=$1
  local corpus="$build/corpus/$target" findings="$build/findings/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$build/logs"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/")
  local dictionary
  dictionary=$(dictionary_of "$target")
  [ -n "$dictionary" ] && options+=(-dict="$dictionary")
  local status=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/$target" "${options[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  echo $status >"$build/logs/$target.status"
}

echo "== fuzzing ${#targets[@]} targets, $seconds s each, $jobs at a time"
rm -f "$build"/logs/*.status
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
printf '%-36s %12s %10s %8s %8s  %s\n' target executions 'per s' corpus cov result
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  status=$(cat "$build/logs/$target.status" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  corpus=$(find "$build/corpus/$target" -type f | wc -l)
  result=ok
  if [ "$status" != 0 ] || [ -n "$(ls -A "$build/findings/$target")" ]; then
    result="FINDING (exit $status), see $log and $build/findings/$target/"
    failed=1
  fi
  printf '%-36s %12s %10s %8s %8s  %s\n' "$target" "${runs:-?}" "${speed:-?}" "$corpus" "${cov:-?}" "$result"
done
if [ $failed -ne 0 ]; then
  echo "== fuzzing found something; the last lines of each failing log:"
  for target in "${targets[@]}"; do
    [ "$(cat "$build/logs/$target.status" 2>/dev/null || echo 1)" = 0 ] && continue
    echo "--- $target"
    tail -n 40 "$build/logs/$target.log"
  done
  exit 1
fi
echo "== no finding"
