#!/usr/bin/env bash
# Installs pelk into a temporary prefix with `cmake --install`, moves the
# prefix elsewhere (the package must not depend on where it was installed),
# then builds the examples of examples/packaging against it twice, through
# find_package(pelk) and through pkg-config, and runs them.
#
#   scripts/check_packaging.sh [BUILD_DIR]   reuse a configured build folder
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

for tool in cmake pkg-config make cc c++; do
  command -v "$tool" >/dev/null || { echo "check_packaging: '$tool' is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pelk-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=${1:-$work/build}

echo "== build and install"
cmake -S . -B "$build" -DPELK_BUILD_TESTS=OFF -DPELK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
cmake --install "$build" --prefix "$work/stage" >/dev/null
mv "$work/stage" "$work/prefix"
prefix=$work/prefix

pc_file=$(find "$prefix" -name pelkdoubleMT.pc | head -n 1)
[ -n "$pc_file" ] || { echo "check_packaging: no pelkdoubleMT.pc installed" >&2; exit 1; }
pc_dir=$(dirname "$pc_file")
libdir=$(dirname "$pc_dir")
for file in include/pelk.h include/pelk.hpp bin/pelk bin/pelk-fixed; do
  [ -e "$prefix/$file" ] || { echo "check_packaging: $file is not installed" >&2; exit 1; }
done
for lib in pelkdoubleMT pelkdoubleMTd pelkfixedMT pelkfixedMTd; do
  [ -e "$libdir/lib$lib.so" ] || { echo "check_packaging: lib$lib.so is not installed" >&2; exit 1; }
  [ -e "$pc_dir/$lib.pc" ] || { echo "check_packaging: $lib.pc is not installed" >&2; exit 1; }
done
PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags pelkfixedMT | grep -q -- '-DPELK_FIXED=1' ||
  { echo "check_packaging: pelkfixedMT.pc does not define PELK_FIXED" >&2; exit 1; }

echo "== the installed tools"
"$prefix/bin/pelk" --version
"$prefix/bin/pelk-fixed" --version
tools=$work/tools
mkdir "$tools"
"$prefix/bin/pelk" train "$root/datasets/iris.train" -o "$tools/iris.net" --epochs 100 -q >/dev/null
"$prefix/bin/pelk" convert "$tools/iris.net" -o "$tools/fixed.net" \
  --data "$root/datasets/iris.test" -O "$tools/fixed.data" >/dev/null
"$prefix/bin/pelk-fixed" test "$tools/fixed.net" "$tools/fixed.data" | grep -q '^Accuracy: '

run_examples() {
  local dir=$1
  (
    cd "$dir"
    ./xor .
    ./fixed_run xor_fixed.net xor_fixed.data
    ./classify "$root/datasets/iris.train" "$root/datasets/iris.test"
  )
}

echo "== examples through find_package(pelk)"
cmake -S examples/packaging -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" -j "$jobs" >/dev/null
run_examples "$work/with-cmake"

echo "== examples through pkg-config"
mkdir "$work/with-pkg-config"
PKG_CONFIG_PATH="$pc_dir" make -s -C "$work/with-pkg-config" -f "$root/examples/packaging/Makefile"
run_examples "$work/with-pkg-config"

echo "== packaging checks passed"
