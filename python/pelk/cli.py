"""pelk-import-onnx: an ONNX model to a pelk network file (and its
fixed-point form)."""

import argparse
import sys


def import_onnx_main(argv=None):
    parser = argparse.ArgumentParser(
        prog="pelk-import-onnx",
        description="Reads a feed-forward ONNX model (Gemm or MatMul+Add layers with Sigmoid, Tanh or no "
                    "activation) and writes it as a pelk network file.")
    parser.add_argument("model", help="the ONNX file")
    parser.add_argument("-o", "--output", required=True, help="the pelk network file to write")
    parser.add_argument("--fixed", metavar="FIXED.net", help="also write the fixed-point form here")
    arguments = parser.parse_args(argv)

    import pelk
    import pelk.onnx

    try:
        net = pelk.onnx.load(arguments.model)
        net.save(arguments.output)
        print(f"Wrote the {'-'.join(map(str, net.layers))} network to '{arguments.output}'")
        if arguments.fixed:
            decimal_point = net.save_to_fixed(arguments.fixed)
            print(f"Wrote its fixed-point form to '{arguments.fixed}' (decimal point {decimal_point})")
    except (pelk.onnx.OnnxImportError, pelk.PelkError, OSError) as error:
        print(f"pelk-import-onnx: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(import_onnx_main())
