"""ONNX in and out, and the road from PyTorch through pelk to C."""

import subprocess

import numpy as np
import onnx
import pytest
from onnx import TensorProto, helper, numpy_helper

import pelk
import pelk.onnx as pelk_onnx

torch = pytest.importorskip("torch")


def evaluate(model, x):
    """A NumPy evaluator of the operators pelk.onnx.save writes."""
    values = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    values[model.graph.input[0].name] = x
    for node in model.graph.node:
        a = [values[name] for name in node.input]
        attributes = {at.name: helper.get_attribute_value(at) for at in node.attribute}
        op = node.op_type
        if op == "Gemm":
            result = a[0] @ (a[1].T if attributes.get("transB") else a[1]) + a[2]
        elif op == "Concat":
            result = np.concatenate(a, axis=attributes["axis"])
        elif op == "Mul":
            result = a[0] * a[1]
        elif op == "Sigmoid":
            result = 1.0 / (1.0 + np.exp(-a[0]))
        elif op == "Tanh":
            result = np.tanh(a[0])
        elif op == "Identity":
            result = a[0]
        elif op == "Less":
            result = a[0] < a[1]
        elif op == "Where":
            result = np.where(a[0], a[1], a[2])
        else:
            raise AssertionError(f"unexpected {op}")
        values[node.output[0]] = result
    return values[model.graph.output[0].name]


def export_torch(model, width, path):
    model = model.double().eval()
    torch.onnx.export(model, torch.zeros(1, width, dtype=torch.float64), str(path), input_names=["x"],
                      output_names=["y"], dynamic_axes={"x": {0: "n"}, "y": {0: "n"}})


def torch_outputs(model, x):
    with torch.no_grad():
        return model(torch.from_numpy(x)).numpy()


def test_pytorch_to_pelk_to_fixed_point_to_c(tmp_path, pelk_tool, c_compiler):
    torch.manual_seed(0)
    model = torch.nn.Sequential(torch.nn.Linear(6, 10), torch.nn.Tanh(), torch.nn.Linear(10, 10), torch.nn.Tanh(),
                                torch.nn.Linear(10, 3), torch.nn.Sigmoid())
    export_torch(model, 6, tmp_path / "model.onnx")
    net = pelk_onnx.load(tmp_path / "model.onnx")
    assert net.layers == [6, 10, 10, 3]
    assert net.activation_function_hidden == pelk.Activation.SIGMOID_SYMMETRIC
    assert net.activation_steepness_hidden == 1.0
    assert net.activation_function_output == pelk.Activation.SIGMOID
    assert net.activation_steepness_output == 0.5
    x = np.random.default_rng(1).uniform(-1, 1, (200, 6))
    np.testing.assert_allclose(net.run(x), torch_outputs(model, x), rtol=1e-12, atol=0)

    # Fixed point, then C through the pelk tool: the generated code gives the
    # fixed-point library's outputs bit for bit.
    report = pelk.convert_to_fixed(net, tmp_path / "fixed.net", x)
    assert report.agreement >= 0.95 and report.max_difference < 0.05
    subprocess.run([str(pelk_tool), "export-c", str(tmp_path / "fixed.net"), "-o", str(tmp_path / "model.c")],
                   check=True, capture_output=True)
    raw = report.network.to_raw(x[:20])
    (tmp_path / "main.c").write_text("""
#include <stdio.h>
#include "model.h"
int main(void) {
    int32_t input[MODEL_NUM_INPUT], output[MODEL_NUM_OUTPUT];
    for (;;) {
        for (int i = 0; i < MODEL_NUM_INPUT; ++i)
            if (scanf("%d", (int *)&input[i]) != 1) return 0;
        model_run(input, output);
        for (int o = 0; o < MODEL_NUM_OUTPUT; ++o) printf("%d ", (int)output[o]);
        printf("\\n");
    }
}
""")
    program = tmp_path / "model"
    subprocess.run([c_compiler, "-std=c99", "-O2", "-o", str(program), str(tmp_path / "main.c"),
                    str(tmp_path / "model.c")], check=True)
    text = "\n".join(" ".join(map(str, row)) for row in raw)
    printed = subprocess.run([str(program)], input=text, capture_output=True, text=True, check=True).stdout
    from_c = np.array([line.split() for line in printed.splitlines()], dtype=np.int32)
    np.testing.assert_array_equal(from_c, report.network.run_raw(raw))


def test_matmul_add_and_linear_layers(tmp_path):
    rng = np.random.default_rng(2)
    W1, b1, W2, b2 = rng.normal(size=(3, 5)), rng.normal(size=5), rng.normal(size=(5, 2)), rng.normal(size=(1, 2))
    nodes = [helper.make_node("MatMul", ["x", "W1"], ["h"]), helper.make_node("Add", ["b1", "h"], ["hb"]),
             helper.make_node("Sigmoid", ["hb"], ["s"]), helper.make_node("MatMul", ["s", "W2"], ["o"]),
             helper.make_node("Add", ["o", "b2"], ["y"])]
    graph = helper.make_graph(nodes, "g", [helper.make_tensor_value_info("x", TensorProto.DOUBLE, ["n", 3])],
                              [helper.make_tensor_value_info("y", TensorProto.DOUBLE, ["n", 2])],
                              [numpy_helper.from_array(v, n) for v, n in ((W1, "W1"), (b1, "b1"), (W2, "W2"),
                                                                          (b2, "b2"))])
    net = pelk_onnx.load(helper.make_model(graph))
    x = rng.uniform(-1, 1, (10, 3))
    expected = (1 / (1 + np.exp(-(x @ W1 + b1)))) @ W2 + b2
    np.testing.assert_allclose(net.run(x), expected, rtol=1e-12)
    assert net.activation_function_output == pelk.Activation.LINEAR


def _model(nodes, initializers, width=3, output="y"):
    graph = helper.make_graph(nodes, "g", [helper.make_tensor_value_info("x", TensorProto.DOUBLE, ["n", width])],
                              [helper.make_tensor_value_info(output, TensorProto.DOUBLE, ["n", None])],
                              [numpy_helper.from_array(np.asarray(v, dtype=np.float64), n)
                               for n, v in initializers.items()])
    return helper.make_model(graph)


W = {"W": np.ones((4, 3)), "b": np.zeros(4), "V": np.ones((2, 4)), "c": np.zeros(2)}
has = {m.name for m in pelk.Activation}


@pytest.mark.parametrize("nodes, initializers, message", [
    ([helper.make_node("Gemm", ["x", "W", "b"], ["h"], transB=1, name="first"),
      helper.make_node("Conv", ["h", "V"], ["y"], name="conv")], W, r"'Conv' \(node 'conv'\) has no pelk"),
    ([helper.make_node("Gemm", ["x", "W", "b"], ["h"], transB=1),
      helper.make_node("Gemm", ["h", "missing", "c"], ["y"], transB=1, name="second")], W,
     r"'missing', which is neither an initializer nor a Constant"),
    ([helper.make_node("Gemm", ["x", "W", "b"], ["h"], transB=1),
      helper.make_node("Gemm", ["h", "V", "c4"], ["y"], transB=0, name="second")], {**W, "c4": np.zeros(4)},
     r"layer 2 .*takes 2 values but layer 1 gives 4"),
    ([helper.make_node("Gemm", ["x", "W", "b"], ["h"], transB=1), helper.make_node("Tanh", ["h"], ["t"]),
      helper.make_node("Gemm", ["t", "V", "c"], ["u"], transB=1), helper.make_node("Sigmoid", ["u"], ["s"]),
      helper.make_node("Gemm", ["s", "V2", "c"], ["y"], transB=1)], {**W, "V2": np.ones((2, 2))},
     r"same activation.*Tanh, Sigmoid"),
    ([helper.make_node("Gemm", ["x", "W", "b"], ["h"], transB=1), helper.make_node("Tanh", ["h"], ["t"]),
      helper.make_node("Add", ["t", "h"], ["y"])], W, r"feeds 2 nodes"),
    ([helper.make_node("Gemm", ["x", "W", "b"], ["h"], transB=1, name="a"),
      helper.make_node("Gemm", ["y", "V", "c"], ["h2"], transB=1, name="b"),
      helper.make_node("Tanh", ["h2"], ["y"], name="c")], W, r"cycle through b, c"),
    pytest.param([helper.make_node("Gemm", ["x", "W", "b"], ["h"], transB=1),
                  helper.make_node("Relu", ["h"], ["y"], name="relu")], W, r"'Relu' \(node 'relu'\).*no RELU",
                 marks=pytest.mark.skipif("RELU" in has, reason="this library has ReLU")),
    pytest.param([helper.make_node("Gemm", ["x", "W", "b"], ["h"], transB=1),
                  helper.make_node("Softmax", ["h"], ["y"], name="sm")], W, r"'Softmax'.*no SOFTMAX",
                 marks=pytest.mark.skipif("SOFTMAX" in has, reason="this library has softmax")),
])
def test_import_refuses_what_pelk_cannot_express(nodes, initializers, message):
    with pytest.raises(pelk_onnx.OnnxImportError, match=message):
        pelk_onnx.load(_model(nodes, initializers))


@pytest.mark.parametrize("make", [
    lambda: pelk.Network([3, 5, 2], seed=1),
    lambda: pelk.Network([3, 8, 2], connection_rate=0.3, seed=1),
    lambda: pelk.Network([3, 4, 4, 2], shortcut=True, seed=1),
    lambda: pelk.Network([3, 2], seed=1),
])
@pytest.mark.parametrize("hidden, output", [
    (("sigmoid_symmetric", 0.7), ("sigmoid", 0.5)),
    (("sigmoid", 0.25), ("linear", 2.0)),
    (("threshold", 1.0), ("threshold_symmetric", 1.0)),
])
def test_export_computes_what_pelk_computes(tmp_path, make, hidden, output):
    net = make()
    net.randomize_weights(-1.0, 1.0)
    net.configure(activation_function_hidden=hidden[0], activation_steepness_hidden=hidden[1],
                  activation_function_output=output[0], activation_steepness_output=output[1])
    pelk_onnx.save(net, tmp_path / "n.onnx")
    model = onnx.load(tmp_path / "n.onnx")
    onnx.checker.check_model(model)
    assert ("Concat" in {n.op_type for n in model.graph.node}) == net.shortcut
    x = np.random.default_rng(0).uniform(-1, 1, (50, 3))
    np.testing.assert_allclose(evaluate(model, x), net.run(x), rtol=1e-12, atol=1e-15)


def test_export_of_stepwise_sigmoids_is_refused_or_approximated(tmp_path):
    net = pelk.Network([3, 6, 2], seed=4)  # stepwise sigmoids by default
    with pytest.raises(pelk_onnx.OnnxExportError, match="SIGMOID_STEPWISE has no ONNX operator"):
        pelk_onnx.save(net, tmp_path / "n.onnx")
    assert not (tmp_path / "n.onnx").exists()
    pelk_onnx.save(net, tmp_path / "n.onnx", approximate_stepwise=True)
    x = np.random.default_rng(0).uniform(-1, 1, (50, 3))
    assert np.abs(evaluate(onnx.load(tmp_path / "n.onnx"), x) - net.run(x)).max() < 0.02
    fixed = pelk.convert_to_fixed(net, tmp_path / "f.net").network
    with pytest.raises(pelk_onnx.OnnxExportError, match="only floating"):
        pelk_onnx.save(fixed, tmp_path / "f.onnx")


def test_export_then_import_is_the_same_network(tmp_path):
    net = pelk.Network([4, 7, 3], seed=8)
    net.configure(activation_function_hidden="sigmoid_symmetric", activation_steepness_hidden=1.0,
                  activation_function_output="sigmoid", activation_steepness_output=0.5)
    pelk_onnx.save(net, tmp_path / "n.onnx")
    back = pelk_onnx.load(tmp_path / "n.onnx")
    np.testing.assert_array_equal(back.get_weights(), net.get_weights())
    x = np.random.default_rng(0).uniform(-1, 1, (20, 4))
    assert back.run(x).tobytes() == net.run(x).tobytes()


def test_import_onnx_command(tmp_path):
    from pelk.cli import import_onnx_main

    torch.manual_seed(1)
    model = torch.nn.Sequential(torch.nn.Linear(2, 3), torch.nn.Tanh(), torch.nn.Linear(3, 1))
    export_torch(model, 2, tmp_path / "m.onnx")
    assert import_onnx_main([str(tmp_path / "m.onnx"), "-o", str(tmp_path / "m.net"),
                             "--fixed", str(tmp_path / "f.net")]) == 0
    x = np.array([[0.25, -0.5]])
    np.testing.assert_allclose(pelk.Network.load(tmp_path / "m.net").run(x), torch_outputs(model, x), rtol=1e-12)
    assert pelk.FixedNetwork.load(tmp_path / "f.net").layers == [2, 3, 1]
    assert import_onnx_main([str(tmp_path / "missing.onnx"), "-o", str(tmp_path / "x.net")]) == 1
