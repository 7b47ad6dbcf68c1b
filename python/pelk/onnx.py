"""ONNX in and out: feed-forward models to pelk networks and back.

load(path) reads a chain of layers, each a Gemm (or a MatMul followed by an
Add of a constant bias) and then at most one activation: Sigmoid, Tanh or
none (Identity, Dropout and Flatten of 2-D data pass through). pelk's
sigmoid is 1 / (1 + exp(-2 s x)) and its symmetric sigmoid tanh(s x), so ONNX
Sigmoid becomes PELK_SIGMOID with steepness 0.5, Tanh PELK_SIGMOID_SYMMETRIC
with steepness 1 and no activation PELK_LINEAR with steepness 1. Relu,
LeakyRelu and Softmax map to pelk's functions of those names when the
library has them, and are refused otherwise. pelk gives all hidden layers one
activation function, so a model whose hidden layers differ is refused, as is
any other operator, a graph with branches or a cycle, a weight that is not a
constant, and layers whose shapes do not chain; every refusal is an
OnnxImportError naming the operator, node or tensor.

save(network, path) writes any floating pelk network: each layer as a Gemm
on the previous layer's values, or, with shortcut connections, on a Concat of
every earlier layer feeding it; absent connections of sparse networks as zero
weights; steepness as a Mul before the activation. Thresholds become
Less + Where, exactly. The stepwise sigmoids have no ONNX operator: save
refuses them unless approximate_stepwise=True, which writes the exact sigmoid
of the same steepness (the stepwise curve is a piecewise-linear
interpolation of it, within about 0.01 of it). The model is checked with
onnx.checker before it is written.
"""

import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from .enums import Activation
from .network import Network


class OnnxImportError(ValueError):
    """An ONNX model that pelk cannot express, with the reason."""


class OnnxExportError(ValueError):
    """A pelk network that has no ONNX form, with the reason."""


# ONNX activations pelk has, with the steepness that gives the same curve.
_ACTIVATIONS = {
    "Sigmoid": (Activation.SIGMOID, 0.5),
    "Tanh": (Activation.SIGMOID_SYMMETRIC, 1.0),
}
# Functions some builds of the library may have, by their pelk name.
_OPTIONAL = {"Relu": "RELU", "LeakyRelu": "LEAKY_RELU", "Softmax": "SOFTMAX"}
_PASS_THROUGH = {"Identity", "Dropout", "Flatten"}

# -- import ------------------------------------------------------------------


def _attributes(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def _describe(node):
    return f"operator {node.op_type!r} (node {node.name!r})" if node.name else f"operator {node.op_type!r}"


def _check_acyclic(graph, constants):
    """Kahn's algorithm over the nodes; what is left over lies on a cycle."""
    produced_by = {}
    for i, node in enumerate(graph.node):
        for name in node.output:
            produced_by[name] = i
    waiting = {i: {produced_by[x] for x in node.input if x in produced_by and x not in constants}
               for i, node in enumerate(graph.node)}
    done = set()
    ready = [i for i, w in waiting.items() if not w]
    while ready:
        i = ready.pop()
        done.add(i)
        for j, w in waiting.items():
            if j not in done and i in w:
                w.discard(i)
                if not w:
                    ready.append(j)
    left = [graph.node[i] for i in waiting if i not in done]
    if left:
        names = ", ".join(n.name or n.op_type for n in left)
        raise OnnxImportError(f"the graph has a cycle through {names}")


def _constant(name, constants, node):
    if name not in constants:
        raise OnnxImportError(f"{_describe(node)} takes {name!r}, which is neither an initializer nor a "
                              f"Constant: pelk needs constant weights")
    return constants[name]


def _activation_of(node):
    op = node.op_type
    if op in _ACTIVATIONS:
        return _ACTIVATIONS[op]
    if op in _OPTIONAL:
        member = getattr(Activation, _OPTIONAL[op], None)
        if member is None:
            raise OnnxImportError(f"{_describe(node)}: this pelk library has no {_OPTIONAL[op]} activation "
                                  f"function")
        attributes = _attributes(node)
        if op == "LeakyRelu" and attributes.get("alpha", 0.01) != 0.01:
            raise OnnxImportError(f"{_describe(node)}: pelk's leaky ReLU has slope 0.01, the model "
                                  f"{attributes['alpha']}")
        return member, 1.0
    return None


def _read_layers(model):
    graph = model.graph
    constants = {t.name: numpy_helper.to_array(t).astype(np.float64) for t in graph.initializer}
    for node in graph.node:
        if node.op_type == "Constant":
            attributes = _attributes(node)
            if "value" not in attributes:
                raise OnnxImportError(f"{_describe(node)}: only tensor constants are understood")
            constants[node.output[0]] = numpy_helper.to_array(attributes["value"]).astype(np.float64)
    _check_acyclic(graph, constants)
    inputs = [i for i in graph.input if i.name not in constants]
    if len(inputs) != 1 or len(graph.output) != 1:
        raise OnnxImportError(f"pelk needs one input and one output, the model has {len(inputs)} inputs and "
                              f"{len(graph.output)} outputs")
    consumers = {}
    for node in graph.node:
        if node.op_type == "Constant":
            continue
        for name in node.input:
            if name and name not in constants:
                consumers.setdefault(name, []).append(node)

    layers = []  # [W (out, in), b, activation node or None]
    current = inputs[0].name
    final = graph.output[0].name
    pending = None  # a MatMul waiting for its Add
    while current != final:
        after = consumers.get(current, [])
        if len(after) != 1:
            what = "is not used" if not after else f"feeds {len(after)} nodes ({', '.join(n.op_type for n in after)})"
            raise OnnxImportError(f"tensor {current!r} {what}: pelk imports a single chain of layers")
        node = after[0]
        op = node.op_type
        if op == "Gemm":
            a = _attributes(node)
            if a.get("transA", 0):
                raise OnnxImportError(f"{_describe(node)} with transA=1 is not a layer")
            B = _constant(node.input[1], constants, node)
            if B.ndim != 2:
                raise OnnxImportError(f"{_describe(node)}: weight {node.input[1]!r} has shape {B.shape}")
            W = B if a.get("transB", 0) else B.T
            W = W * a.get("alpha", 1.0) if a.get("alpha", 1.0) != 1.0 else W
            b = np.zeros(W.shape[0])
            if len(node.input) > 2 and node.input[2]:
                C = _constant(node.input[2], constants, node)
                if C.size not in (1, W.shape[0]):
                    raise OnnxImportError(f"{_describe(node)}: bias {node.input[2]!r} of shape {C.shape} does not "
                                          f"fit {W.shape[0]} outputs")
                beta = a.get("beta", 1.0)
                b = np.broadcast_to(C.reshape(-1), (W.shape[0],)) * beta if beta != 1.0 else \
                    np.broadcast_to(C.reshape(-1), (W.shape[0],)).copy()
            layers.append([W, b, None, node])
            pending = None
        elif op == "MatMul":
            if node.input[0] != current:
                raise OnnxImportError(f"{_describe(node)}: pelk needs the data on the left of MatMul")
            B = _constant(node.input[1], constants, node)
            if B.ndim != 2:
                raise OnnxImportError(f"{_describe(node)}: weight {node.input[1]!r} has shape {B.shape}")
            pending = [B.T.copy(), np.zeros(B.shape[1]), None, node]
            layers.append(pending)
        elif op == "Add":
            if not layers or layers[-1] is not pending:
                raise OnnxImportError(f"{_describe(node)} is not the bias of a MatMul")
            other = node.input[1] if node.input[0] == current else node.input[0]
            C = _constant(other, constants, node)
            W = pending[0]
            if C.size not in (1, W.shape[0]):
                raise OnnxImportError(f"{_describe(node)}: bias {other!r} of shape {C.shape} does not fit "
                                      f"{W.shape[0]} outputs")
            pending[1] = np.broadcast_to(C, (1, W.shape[0])).reshape(-1) + pending[1]
            pending = None
        elif op in _PASS_THROUGH:
            pass
        else:
            activation = _activation_of(node)
            if activation is None:
                raise OnnxImportError(f"{_describe(node)} has no pelk counterpart")
            if not layers or layers[-1][2] is not None:
                raise OnnxImportError(f"{_describe(node)} does not follow a Gemm or MatMul layer")
            layers[-1][2] = (activation, node)
            pending = None
        current = node.output[0]
    if not layers:
        raise OnnxImportError("the model has no Gemm or MatMul layer")
    return inputs[0], layers


def _input_width(value_info):
    shape = value_info.type.tensor_type.shape.dim
    if len(shape) >= 1 and shape[-1].HasField("dim_value"):
        return shape[-1].dim_value
    return None


def load(model):
    """A pelk Network from an ONNX file (path) or ModelProto; see the module
    notes for what is understood. Raises OnnxImportError."""
    if not isinstance(model, onnx.ModelProto):
        model = onnx.load(os.fspath(model))
    graph_input, layers = _read_layers(model)

    width = _input_width(graph_input)
    sizes = [layers[0][0].shape[1] if width is None else width]
    for k, (W, _, _, node) in enumerate(layers, start=1):
        if W.shape[1] != sizes[-1]:
            raise OnnxImportError(f"layer {k} ({_describe(node)}) takes {W.shape[1]} values but "
                                  f"{'the input' if k == 1 else f'layer {k - 1}'} gives {sizes[-1]}")
        sizes.append(W.shape[0])

    def function(layer):
        return layer[2][0] if layer[2] else (Activation.LINEAR, 1.0)

    hidden = {function(layer) for layer in layers[:-1]}
    if len(hidden) > 1:
        names = ", ".join(layer[2][1].op_type if layer[2] else "none" for layer in layers[:-1])
        raise OnnxImportError(f"pelk gives every hidden layer the same activation; the model's are {names}")
    net = Network(sizes)
    output_function, output_steepness = function(layers[-1])
    settings = {"activation_function_output": output_function, "activation_steepness_output": output_steepness}
    if hidden:
        hidden_function, hidden_steepness = hidden.pop()
        settings.update(activation_function_hidden=hidden_function, activation_steepness_hidden=hidden_steepness)
    net.configure(**settings)
    matrices = []
    for k, (W, b, _, _) in enumerate(layers, start=1):
        earlier = sum(sizes[:k - 1])
        full = np.zeros((W.shape[0], earlier + W.shape[1]))
        full[:, earlier:] = W
        matrices.append((full, b))
    net.set_layer_matrices(matrices)
    return net


# -- export ------------------------------------------------------------------


def _activation_nodes(function, steepness, z, out, name, approximate_stepwise, constants):
    """Nodes computing out = f(z) for one of pelk's functions."""
    function = Activation(function)
    if approximate_stepwise:
        function = {Activation.SIGMOID_STEPWISE: Activation.SIGMOID,
                    Activation.SIGMOID_SYMMETRIC_STEPWISE: Activation.SIGMOID_SYMMETRIC}.get(function, function)

    def scaled(factor):
        if factor == 1.0:
            return z, []
        constants.append(numpy_helper.from_array(np.array(factor, dtype=np.float64), f"{name}_steepness"))
        return f"{name}_scaled", [helper.make_node("Mul", [z, f"{name}_steepness"], [f"{name}_scaled"],
                                                   name=f"{name}_steepness")]

    if function == Activation.LINEAR:
        source, nodes = scaled(float(steepness))
        return nodes + [helper.make_node("Identity", [source], [out], name=f"{name}_linear")]
    if function == Activation.SIGMOID:
        source, nodes = scaled(2.0 * float(steepness))
        return nodes + [helper.make_node("Sigmoid", [source], [out], name=f"{name}_sigmoid")]
    if function == Activation.SIGMOID_SYMMETRIC:
        source, nodes = scaled(float(steepness))
        return nodes + [helper.make_node("Tanh", [source], [out], name=f"{name}_tanh")]
    if function in (Activation.THRESHOLD, Activation.THRESHOLD_SYMMETRIC):
        low = 0.0 if function == Activation.THRESHOLD else -1.0
        for suffix, value in (("zero", 0.0), ("low", low), ("high", 1.0)):
            constants.append(numpy_helper.from_array(np.array(value, dtype=np.float64), f"{name}_{suffix}"))
        return [helper.make_node("Less", [z, f"{name}_zero"], [f"{name}_below"], name=f"{name}_below"),
                helper.make_node("Where", [f"{name}_below", f"{name}_low", f"{name}_high"], [out],
                                 name=f"{name}_threshold")]
    if function in (Activation.SIGMOID_STEPWISE, Activation.SIGMOID_SYMMETRIC_STEPWISE):
        raise OnnxExportError(f"{function.name} has no ONNX operator; save(..., approximate_stepwise=True) "
                              f"writes the exact sigmoid of the same steepness instead")
    raise OnnxExportError(f"{function.name} has no ONNX form here")


def to_model(network, approximate_stepwise=False, opset=13):
    """The ONNX ModelProto of a floating pelk network (see save)."""
    if not isinstance(network, Network):
        raise OnnxExportError("only floating networks are exported; export the floating network that "
                              "was converted to fixed point")
    sizes = network.layers
    matrices = network.layer_matrices()
    feeds = network.layer_sources()
    first_column = np.cumsum([0] + sizes)
    constants, nodes = [], []
    values = ["input"]  # tensor of each layer's values
    for k, ((W, b), sources) in enumerate(zip(matrices, feeds), start=1):
        name = f"layer{k}"
        sources = sources or [k - 1]
        columns = np.concatenate([np.arange(first_column[s], first_column[s] + sizes[s]) for s in sources])
        if len(sources) == 1:
            layer_input = values[sources[0]]
        else:
            layer_input = f"{name}_inputs"
            nodes.append(helper.make_node("Concat", [values[s] for s in sources], [layer_input], axis=1,
                                          name=f"{name}_concat"))
        constants.append(numpy_helper.from_array(np.ascontiguousarray(W[:, columns]), f"{name}_weight"))
        constants.append(numpy_helper.from_array(np.ascontiguousarray(b), f"{name}_bias"))
        nodes.append(helper.make_node("Gemm", [layer_input, f"{name}_weight", f"{name}_bias"], [f"{name}_sum"],
                                      transB=1, name=f"{name}_gemm"))
        last = k == len(matrices)
        function = network.activation_function_output if last else network.activation_function_hidden
        steepness = network.activation_steepness_output if last else network.activation_steepness_hidden
        out = "output" if last else f"{name}_values"
        nodes += _activation_nodes(function, steepness, f"{name}_sum", out, name, approximate_stepwise, constants)
        values.append(out)
    graph = helper.make_graph(
        nodes, "pelk_network",
        [helper.make_tensor_value_info("input", TensorProto.DOUBLE, ["n", sizes[0]])],
        [helper.make_tensor_value_info("output", TensorProto.DOUBLE, ["n", sizes[-1]])],
        initializer=constants)
    model = helper.make_model(graph, producer_name="pelk", opset_imports=[helper.make_opsetid("", opset)])
    onnx.checker.check_model(model)
    return model


def save(network, path, approximate_stepwise=False, opset=13):
    """Writes a floating pelk network as an ONNX model; see the module notes.
    The file is written under a temporary name and renamed when complete."""
    model = to_model(network, approximate_stepwise=approximate_stepwise, opset=opset)
    path = os.fspath(path)
    partial = path + ".partial"
    try:
        onnx.save(model, partial)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
