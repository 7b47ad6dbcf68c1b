#!/usr/bin/env bash
# Installs pelk into a temporary prefix with `cmake --install`, moves the
# prefix elsewhere (the package must not depend on where it was installed),
# then builds the examples of examples/packaging against it twice, through
# find_package(pelk) and through pkg-config, and runs them; builds the C
# program of the README; and builds pelk inside another project through
# add_subdirectory, with shared and with static libraries.
#
#   scripts/check_packaging.sh [BUILD_DIR]   reuse a build folder (its options are kept)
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
if [ -n "${1:-}" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DPELK_BUILD_TESTS=OFF -DPELK_BUILD_EXAMPLES=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
cmake --install "$build" --prefix "$work/stage" >/dev/null
mv "$work/stage" "$work/prefix"
prefix=$work/prefix

pc_file=$(find "$prefix" -name pelkdoubleMT.pc | head -n 1)
[ -n "$pc_file" ] || { echo "check_packaging: no pelkdoubleMT.pc installed" >&2; exit 1; }
pc_dir=$(dirname "$pc_file")
libdir=$(dirname "$pc_dir")
for file in include/pelk.h include/pelk.hpp bin/pelk bin/pelk-fixed share/doc/pelk/LICENSE \
  share/doc/pelk/CHANGELOG.md share/doc/pelk/README.md; do
  [ -e "$prefix/$file" ] || { echo "check_packaging: $file is not installed" >&2; exit 1; }
done
version=$(sed -n 's/^#define PELK_VERSION_STRING "\(.*\)"$/\1/p' include/pelk.h)
major=${version%%.*}
for lib in pelkdoubleMT pelkdoubleMTd pelkfixedMT pelkfixedMTd; do
  [ -e "$libdir/lib$lib.so" ] || { echo "check_packaging: lib$lib.so is not installed" >&2; exit 1; }
  [ -e "$pc_dir/$lib.pc" ] || { echo "check_packaging: $lib.pc is not installed" >&2; exit 1; }
  # The SONAME follows the header's major version; the package its version.
  soname=$(objdump -p "$libdir/lib$lib.so" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "lib$lib.so.$major" ] ||
    { echo "check_packaging: lib$lib.so has SONAME '$soname', not lib$lib.so.$major" >&2; exit 1; }
  [ "$(PKG_CONFIG_PATH="$pc_dir" pkg-config --modversion "$lib")" = "$version" ] ||
    { echo "check_packaging: $lib.pc does not say version $version" >&2; exit 1; }
  grep -q '^License: MIT$' "$pc_dir/$lib.pc" || { echo "check_packaging: $lib.pc names no licence" >&2; exit 1; }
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
    ./xor_arrays .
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

echo "== the C program of the README"
readme=$work/readme
mkdir "$readme"
awk '/^<!-- extracted and built by scripts\/check_packaging.sh: readme_train_from_arrays.c -->$/ { found = 1; next }
     found && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' README.md >"$readme/readme_train_from_arrays.c"
[ -s "$readme/readme_train_from_arrays.c" ] || { echo "check_packaging: no C program found in README.md" >&2; exit 1; }
# As C89 too: the header and the program keep to it.
cc -std=c89 -pedantic -Wall -Wextra -Werror $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags pelkdoubleMT) \
  -o "$readme/readme" "$readme/readme_train_from_arrays.c" $(PKG_CONFIG_PATH="$pc_dir" pkg-config --libs pelkdoubleMT) \
  -Wl,-rpath,"$libdir"
"$readme/readme" | grep -q ' 1 xor  1 -> -0\.'

echo "== pelk inside another project (add_subdirectory), shared and static"
for kind in shared static; do
  if [ "$kind" = static ]; then shared=OFF; else shared=ON; fi
  cmake -S examples/packaging/embedded -B "$work/embedded-$kind" -DPELK_SOURCE_DIR="$root" \
    -DBUILD_SHARED_LIBS=$shared >/dev/null
  cmake --build "$work/embedded-$kind" -j "$jobs" >/dev/null
  "$work/embedded-$kind/xor_arrays" "$work/embedded-$kind" >/dev/null
  if [ "$kind" = static ] && ldd "$work/embedded-$kind/xor_arrays" | grep -q libpelk; then
    echo "check_packaging: the static build links a shared pelk library" >&2
    exit 1
  fi
done

echo "== packaging checks passed"
