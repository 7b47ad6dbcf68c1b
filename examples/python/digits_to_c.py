#!/usr/bin/env python3
"""Trains a network on the bundled handwritten digits, checks its fixed-point
form against it, and writes both as C code with the pelk tool.

    python3 examples/python/digits_to_c.py [OUTPUT_DIR] [--tool build/tools/pelk]

Writes OUTPUT_DIR/digits.net (floating), digits_fixed.net, digits.c/.h
(double) and digits_fixed.c/.h (int32_t, integer arithmetic only). The C
files need nothing of pelk; compile them with -ffp-contract=off.
"""

import argparse
import subprocess
import sys
from pathlib import Path

import numpy as np

import pelk

REPOSITORY = Path(__file__).resolve().parents[2]


def accuracy(outputs, desired):
    return float((outputs.argmax(axis=1) == desired.argmax(axis=1)).mean())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default="digits_model", help="directory for the files")
    parser.add_argument("--tool", default=str(REPOSITORY / "build" / "tools" / "pelk"), help="the pelk tool")
    parser.add_argument("--epochs", type=int, default=300)
    arguments = parser.parse_args()
    out = Path(arguments.output)
    out.mkdir(parents=True, exist_ok=True)

    train = pelk.TrainData.load(REPOSITORY / "datasets" / "digits.train")
    test = pelk.TrainData.load(REPOSITORY / "datasets" / "digits.test")

    # 64 pixels in [-1, 1] -> 32 hidden -> 10 classes, RPROP, seeded.
    net = pelk.Network([64, 32, 10], seed=1)
    net.configure(training_algorithm="rprop", activation_function_hidden="sigmoid_symmetric",
                  activation_function_output="sigmoid")
    net.train_on_data(train, max_epochs=arguments.epochs, desired_error=0.001, epochs_between_reports=50,
                      callback=lambda _net, epochs, error: print(f"epoch {epochs:4d}  training error {error:.5f}"))
    print(f"test accuracy {accuracy(net.run(test.inputs), test.outputs):.2%}")
    net.save(out / "digits.net")

    # The fixed-point network, read back into the fixed-point library and
    # run on the test set beside the floating one.
    report = pelk.convert_to_fixed(net, out / "digits_fixed.net", test)
    print(report)
    fixed_accuracy = accuracy(report.network.run(test.inputs), test.outputs)
    print(f"fixed-point test accuracy {fixed_accuracy:.2%}")

    for network, source in (("digits.net", "digits.c"), ("digits_fixed.net", "digits_fixed.c")):
        subprocess.run([arguments.tool, "export-c", str(out / network), "-o", str(out / source), "-n", "digits"],
                       check=True)
    print(f"C code in {out}/: digits.c (double) and digits_fixed.c (int32_t); "
          f"digits_run(input, output) in each")
    return 0


if __name__ == "__main__":
    sys.exit(main())
