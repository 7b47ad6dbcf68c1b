#!/usr/bin/env bash
# The pelk tool end to end on the bundled handwritten digits: split the
# training pairs, train with a live progress line, print the network's
# parameter report and connection grid, test on held-out digits
# (accuracy and confusion matrix), convert to fixed point, run the converted
# network with integers only and set its accuracy beside the floating one.
# Then the modern network: ReLU hidden layer, softmax output trained with
# the cross-entropy by Adam, floating point only (softmax has no fixed-point
# form). The learning curve is left as an SVG file.
#
#   scripts/demo.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target pelk pelk-fixed >/dev/null
out=$build/demo-tool
rm -rf "$out"
mkdir -p "$out"

# Shows each command as a user would type it, then runs it.
step() {
  local tool=$1
  shift
  printf '\n$ %s %s\n' "$tool" "$*"
  "$build/tools/$tool" "$@"
}

step pelk data split datasets/digits.train --fraction 0.8 --seed 7 \
  -o "$out/train.data" -O "$out/validation.data"
step pelk train "$out/train.data" -o "$out/digits.net" --layers 64,32,10 --epochs 150 --error 0.002 --max-weight 8 \
  --seed 7 --test "$out/validation.data" --plot "$out/curve.svg" --log "$out/curve.csv"
step pelk info "$out/digits.net"
step pelk test "$out/digits.net" datasets/digits.test | tee "$out/floating.txt"
step pelk convert "$out/digits.net" -o "$out/digits_fixed.net" \
  --data datasets/digits.test -O "$out/digits_fixed.test"
step pelk-fixed test "$out/digits_fixed.net" "$out/digits_fixed.test" | tee "$out/fixed.txt"

step pelk train "$out/train.data" -o "$out/digits_modern.net" --layers 64,64,10 --hidden-activation relu \
  --output-activation softmax --algorithm adam --epochs 150 --seed 7 --test "$out/validation.data"
step pelk test "$out/digits_modern.net" datasets/digits.test | tee "$out/modern.txt"

accuracy() { sed -n 's/^Accuracy: \(.*\)$/\1/p' "$1"; }
printf '\nAccuracy on the %s held-out digits of datasets/digits.test:\n' "$(sed -n 's/^Pairs: //p' "$out/floating.txt")"
printf '  floating point (pelk test):    %s\n' "$(accuracy "$out/floating.txt")"
printf '  fixed point (pelk-fixed test): %s\n' "$(accuracy "$out/fixed.txt")"
printf '  modern network, floating:      %s (ReLU, softmax, cross-entropy, Adam)\n' "$(accuracy "$out/modern.txt")"
printf 'Learning curve: %s (open it in a browser)\n' "$out/curve.svg"
