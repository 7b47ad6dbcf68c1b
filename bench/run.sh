#!/usr/bin/env bash
# Builds the benchmarks, runs pelk and every peer in one run, and prints one
# line per case with the figures and the pelk / peer ratios.
#
# Usage: bench/run.sh [--markdown]   (--markdown: the table for bench/README.md)
#        bench/run.sh --plot         (only the growth cases, drawn as
#                                     build-bench/bench/results/growth.svg)
#
# Settings (environment):
#   PELK_BENCH_BUILD        build directory (default: <repo>/build-bench)
#   PELK_BENCH_CPU          core the single-threaded programs are pinned to
#                           (default: the last one)
#   PELK_BENCH_MIN_TIME     seconds per repetition of a case (default 0.1;
#                           0.05 with --plot)
#   PELK_BENCH_ROUNDS       rounds of the pelk and peer programs, which take
#                           turns so that drift of a shared machine falls on
#                           all of them alike; the median is kept (default 5;
#                           3 with --plot)
#   PELK_BENCH_NO_TORCH     set to skip the PyTorch peer
#   PELK_BENCH_BEFORE       a git revision of this repository: its pelk
#                           programs are built too (in <build>/before) and
#                           take their turns in the same rounds, and the
#                           table shows both, so that a change is measured
#                           before and after in one run
# Needs cmake, g++, libbenchmark-dev, libopenblas-dev and, for the PyTorch
# peer, python3-torch (Debian packages).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${PELK_BENCH_BUILD:-$root/build-bench}"
cpus="$(nproc)"
cpu="${PELK_BENCH_CPU:-$((cpus - 1))}"
plot=""
if [ "${1:-}" = "--plot" ]; then
  plot=1
  shift
fi
# The growth cases are many and slow per iteration: --plot runs them alone,
# briefly, and a table run leaves them out.
if [ -n "$plot" ]; then
  min_time="${PELK_BENCH_MIN_TIME:-0.05}"
  rounds="${PELK_BENCH_ROUNDS:-3}"
  filter="growth/"
else
  min_time="${PELK_BENCH_MIN_TIME:-0.1}"
  rounds="${PELK_BENCH_ROUNDS:-5}"
  filter="-growth/"
fi
results="$build/bench/results"

# Debian's python3 has the python3-torch package; another python3 first on
# PATH may not.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "$cpu")
else
  echo "taskset not found: running unpinned" >&2
  cpu="none"
fi

echo "building in $build ..." >&2
mkdir -p "$build"
cmake -S "$root" -B "$build" -DPELK_BUILD_BENCH=ON -DPELK_BUILD_TESTS=OFF -DPELK_BUILD_EXAMPLES=OFF \
  >"$build/bench-configure.log" 2>&1 || { cat "$build/bench-configure.log" >&2; exit 1; }
cmake --build "$build" -j"$cpus" --target pelk_bench_double pelk_bench_fixed pelk_bench_peers \
  >"$build/bench-build.log" 2>&1 || { tail -40 "$build/bench-build.log" >&2; exit 1; }

# The programs of the revision to compare with: its source exported by git
# (no worktree left behind), built as this tree is.
before="${PELK_BENCH_BEFORE:-}"
[ -n "$plot" ] && before=""  # the chart shows this tree only
before_build="$build/before"
if [ -n "$before" ]; then
  echo "building $before in $before_build ..." >&2
  rm -rf "$before_build"
  mkdir -p "$before_build/src"
  git -C "$root" archive "$before" | tar -x -C "$before_build/src" ||
    { echo "cannot export revision $before" >&2; exit 1; }
  cmake -S "$before_build/src" -B "$before_build" -DPELK_BUILD_BENCH=ON -DPELK_BUILD_TESTS=OFF \
    -DPELK_BUILD_EXAMPLES=OFF >"$before_build/bench-configure.log" 2>&1 ||
    { cat "$before_build/bench-configure.log" >&2; exit 1; }
  cmake --build "$before_build" -j"$cpus" --target pelk_bench_double pelk_bench_fixed \
    >"$before_build/bench-build.log" 2>&1 || { tail -40 "$before_build/bench-build.log" >&2; exit 1; }
fi

rm -rf "$results"
mkdir -p "$results"
export PELK_BENCH_TMPDIR="$results"
use_torch=""
if [ -n "$plot" ]; then
  :  # no PyTorch peer in the growth cases
elif [ -z "${PELK_BENCH_NO_TORCH:-}" ] && "$python" -c "import torch" 2>/dev/null; then
  use_torch=1
else
  echo "PyTorch not available (Debian: python3-torch): its columns read n/a" >&2
fi
torch_flags=(--data "$root/datasets/digits.train" --min-time "$min_time")

gbench_results=()
before_results=()
torch_results=()
# One Google Benchmark program, pinned, its JSON into a file.
run_program() {
  OPENBLAS_NUM_THREADS=1 "${pin[@]}" "$1" --benchmark_min_time="$min_time" \
    --benchmark_filter="$filter" --benchmark_format=json >"$2"
}

# The revision's programs of one round.
run_before() {
  for program in pelk_bench_double pelk_bench_fixed; do
    echo "round $1/$rounds: $program of $before on core $cpu ..." >&2
    out="$results/before-$program.$1.json"
    run_program "$before_build/bench/$program" "$out"
    before_results+=("$out")
  done
}

for round in $(seq 1 "$rounds"); do
  # The revision runs first in odd rounds and last in even ones, so that a
  # drift within a round falls on both sides alike.
  if [ -n "$before" ] && [ $((round % 2)) -eq 1 ]; then run_before "$round"; fi
  for program in pelk_bench_double pelk_bench_fixed pelk_bench_peers; do
    echo "round $round/$rounds: $program on core $cpu ..." >&2
    out="$results/$program.$round.json"
    run_program "$build/bench/$program" "$out"
    gbench_results+=("$out")
  done
  if [ -n "$use_torch" ]; then
    echo "round $round/$rounds: PyTorch peer on core $cpu, one thread ..." >&2
    out="$results/torch-1.$round.jsonl"
    "${pin[@]}" "$python" "$here/peer_torch.py" --threads 1 --repetitions 1 "${torch_flags[@]}" >"$out"
    torch_results+=("$out")
  fi
  if [ -n "$before" ] && [ $((round % 2)) -eq 0 ]; then run_before "$round"; fi
done

if [ -n "$plot" ]; then
  "$python" "$here/plot_growth.py" --cpu "$cpu" --output "$results/growth.svg" "${gbench_results[@]}"
  echo "wrote $results/growth.svg" >&2
  exit 0
fi

# With its default threads PyTorch is slow on a busy machine: one process,
# one whole run.
if [ -n "$use_torch" ]; then
  echo "PyTorch peer with its default threads, unpinned ..." >&2
  out="$results/torch-N.jsonl"
  "$python" "$here/peer_torch.py" --threads default --repetitions 3 --whole-run-repetitions 1 \
    "${torch_flags[@]}" >"$out"
  torch_results+=("$out")
fi

before_flags=()
if [ -n "$before" ]; then
  before_flags=(--before-label "$(git -C "$root" rev-parse --short "$before")" --before "${before_results[@]}")
fi
"$python" "$here/report.py" --cpu "$cpu" "$@" \
  --gbench "${gbench_results[@]}" \
  --torch "${torch_results[@]}" "${before_flags[@]}" | tee "$results/report.txt"
