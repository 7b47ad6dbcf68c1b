"""Networks of both configurations over the C library."""

import ctypes
import os

import numpy as np

from . import _arrays
from ._library import PROGRESS_FUNCTION, NetworkHead, library
from .data import TrainData
from .enums import Activation, Algorithm, ErrorCode, ErrorFunction, coerce
from ._owned import Owned
from .errors import ClosedError, PelkError, checked


def _layer_array(layers):
    try:
        sizes = [int(n) for n in layers]
    except (TypeError, ValueError):
        raise TypeError("layers: expected a sequence of layer sizes such as [4, 8, 3]") from None
    if len(sizes) < 2:
        raise ValueError("layers: a network needs at least an input and an output layer")
    if any(n < 1 or n > _arrays.UINT32_MAX for n in sizes):
        raise ValueError(f"layers: every layer needs 1 or more neurons, got {sizes}")
    return (ctypes.c_uint32 * len(sizes))(*sizes), len(sizes)


class _Parameter:
    """A property over a get/set pair of the library; enumerations are taken
    as members, numbers or names and given back as members."""

    def __init__(self, name, enumeration=None, kind=float, doc=None):
        self.name = name
        self.enumeration = enumeration
        self.kind = kind
        self.__doc__ = doc

    def __get__(self, net, owner=None):
        if net is None:
            return self
        value = getattr(net._lib, "get_" + self.name)(net._ptr())
        return self.enumeration(value) if self.enumeration else self.kind(value)

    def __set__(self, net, value):
        if self.enumeration:
            value = int(coerce(self.enumeration, value))
        else:
            value = self.kind(value)
        net._call(getattr(net._lib, "set_" + self.name), net._ptr(), value)


class _NetworkBase(Owned):
    _configuration = "double"
    _destroy = "destroy"

    def __init__(self, pointer, lib):
        self._pointer = pointer
        self._lib = lib
        # Errors come back as exceptions; the record's own log line on
        # standard error would only repeat them.
        lib.set_error_log(pointer, None)

    # -- making and releasing ------------------------------------------------

    @classmethod
    def load(cls, path):
        """Reads a network configuration file (floating form into Network,
        fixed-point form into FixedNetwork)."""
        lib = library(cls._configuration)
        pointer = checked(lib, lib.create_from_file, os.fsencode(path), tolerate=(ErrorCode.CONNECTION_COUNT,))
        if not pointer:
            raise PelkError(ErrorCode.READ_NEURON, f"{path}: not a network of two or more layers")
        return cls(pointer, lib)

    def _ptr(self):
        if not self._pointer:
            raise ClosedError("network is closed")
        return self._pointer

    def _call(self, function, *arguments):
        return checked(self._lib, function, *arguments, record=self._pointer)

    def __getstate__(self):
        return {"network_file": self.to_bytes()}

    def __setstate__(self, state):
        other = type(self).from_bytes(state["network_file"])
        self._pointer, self._lib = other._pointer, other._lib
        other._pointer = None

    def to_bytes(self):
        """The network configuration file as bytes (what save writes)."""
        import tempfile

        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "network.net")
            self.save(path)
            with open(path, "rb") as f:
                return f.read()

    @classmethod
    def from_bytes(cls, content):
        import tempfile

        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "network.net")
            with open(path, "wb") as f:
                f.write(content)
            return cls.load(path)

    def copy(self):
        """An independent copy (through the network file, so every parameter
        the file holds comes along)."""
        return type(self).from_bytes(self.to_bytes())

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    # -- topology ------------------------------------------------------------

    @property
    def configuration(self):
        return self._lib.configuration

    @property
    def num_input(self):
        return self._lib.get_num_input(self._ptr())

    @property
    def num_output(self):
        return self._lib.get_num_output(self._ptr())

    @property
    def total_neurons(self):
        return self._lib.get_total_neurons(self._ptr())

    @property
    def total_connections(self):
        return self._lib.get_total_connections(self._ptr())

    @property
    def num_layers(self):
        return self._lib.get_num_layers(self._ptr())

    @property
    def layers(self):
        """Layer sizes from input to output, bias neurons not counted."""
        n = self.num_layers
        sizes = (ctypes.c_uint32 * n)()
        self._lib.get_layer_array(self._ptr(), sizes)
        return list(sizes)

    @property
    def connection_rate(self):
        return float(ctypes.cast(self._ptr(), ctypes.POINTER(NetworkHead)).contents.connection_rate)

    @property
    def shortcut(self):
        return bool(ctypes.cast(self._ptr(), ctypes.POINTER(NetworkHead)).contents.shortcut_connections)

    @property
    def value_dtype(self):
        return np.int32 if self._lib.fixed else np.float64

    # -- weights -------------------------------------------------------------

    def get_weights(self):
        """Every weight as an array in the order of the network file (neuron
        after neuron, each neuron's connections in order)."""
        count = self.total_connections
        weights = np.empty(count, dtype=self.value_dtype)
        self._call(self._lib.get_weights, self._ptr(), _arrays.pointer(weights, self._lib.value_type), count)
        return weights

    def set_weights(self, weights):
        """Sets every weight from an array of total_connections values."""
        count = self.total_connections
        w = _arrays.vector(weights, count, self.value_dtype, "weights")
        self._call(self._lib.set_weights, self._ptr(), _arrays.pointer(w, self._lib.value_type), count)

    def get_connections(self):
        """(sources, targets): the neuron numbers of every connection, in the
        order of get_weights. Neurons are numbered layer after layer, each
        layer's bias neuron last."""
        count = self.total_connections
        sources = np.empty(count, dtype=np.uint32)
        targets = np.empty(count, dtype=np.uint32)
        p = ctypes.POINTER(ctypes.c_uint32)
        self._call(self._lib.get_connections, self._ptr(), sources.ctypes.data_as(p), targets.ctypes.data_as(p),
                   count)
        return sources, targets

    def set_weight(self, source, target, weight):
        """Sets one connection's weight; PelkError if there is no such
        connection."""
        if source < 0 or target < 0:
            raise ValueError("neuron numbers must not be negative")
        self._call(self._lib.set_weight, self._ptr(), int(source), int(target), self._scalar(weight))

    def layer_matrices(self):
        """Per layer after the input layer, (W, b): W of shape (layer size,
        neurons of all earlier layers, biases left out) and b the sum of each
        neuron's bias weights; absent connections (sparse networks) are 0.
        out = f(W @ concat(earlier layer values) + b)."""
        sizes = self.layers
        starts = np.cumsum([0] + [n + 1 for n in sizes])  # first neuron number of each layer
        layer_of = np.repeat(np.arange(len(sizes)), [n + 1 for n in sizes])
        # Column of every non-bias neuron among all non-bias neurons.
        column = np.full(starts[-1], -1, dtype=np.int64)
        offset = 0
        for k, n in enumerate(sizes):
            column[starts[k]:starts[k] + n] = np.arange(offset, offset + n)
            offset += n
        weights = self.get_weights()
        sources, targets = self.get_connections()
        result = []
        for k in range(1, len(sizes)):
            earlier = int(sum(sizes[:k]))
            W = np.zeros((sizes[k], earlier), dtype=weights.dtype)
            b = np.zeros(sizes[k], dtype=weights.dtype)
            mine = layer_of[targets] == k
            rows = targets[mine].astype(np.int64) - starts[k]
            cols = column[sources[mine]]
            w = weights[mine]
            bias = cols < 0
            np.add.at(b, rows[bias], w[bias])
            W[rows[~bias], cols[~bias]] = w[~bias]
            result.append((W, b))
        return result

    def set_layer_matrices(self, matrices):
        """Sets every weight from per-layer (W, b) as layer_matrices gives
        them. Entries for connections the network lacks must be 0 (a bias
        shared by several bias connections goes to the first)."""
        current = self.layer_matrices()
        if len(matrices) != len(current):
            raise ValueError(f"expected {len(current)} (W, b) pairs, got {len(matrices)}")
        sizes = self.layers
        starts = np.cumsum([0] + [n + 1 for n in sizes])
        layer_of = np.repeat(np.arange(len(sizes)), [n + 1 for n in sizes])
        column = np.full(starts[-1], -1, dtype=np.int64)
        offset = 0
        for k, n in enumerate(sizes):
            column[starts[k]:starts[k] + n] = np.arange(offset, offset + n)
            offset += n
        sources, targets = self.get_connections()
        weights = np.zeros(len(sources), dtype=self.value_dtype)
        present = []
        for k, ((W, b), (W0, b0)) in enumerate(zip(matrices, current), start=1):
            W = _arrays.to_values(W, self.value_dtype, f"W of layer {k}")
            b = _arrays.to_values(b, self.value_dtype, f"b of layer {k}").reshape(-1)
            if W.shape != W0.shape or b.shape != b0.shape:
                raise ValueError(f"layer {k}: expected W {W0.shape} and b {b0.shape}, got {W.shape} and {b.shape}")
            present.append(np.zeros(W.shape, dtype=bool))
        seen_bias = set()
        for i, (s, t) in enumerate(zip(sources, targets)):
            k = int(layer_of[t])
            W, b = matrices[k - 1]
            row = int(t - starts[k])
            c = int(column[s])
            if c < 0:
                if (k, row) not in seen_bias:
                    weights[i] = np.asarray(b).reshape(-1)[row]
                    seen_bias.add((k, row))
            else:
                weights[i] = np.asarray(W)[row, c]
                present[k - 1][row, c] = True
        for k, ((W, _), mask) in enumerate(zip(matrices, present), start=1):
            if np.any(np.asarray(W)[~mask] != 0):
                raise ValueError(f"layer {k}: nonzero weights where the network has no connection")
        self.set_weights(weights)

    def layer_sources(self):
        """Per layer after the input layer, the numbers of the earlier layers
        whose non-bias neurons feed it (the previous layer alone unless the
        network has shortcut connections)."""
        sizes = self.layers
        starts = np.cumsum([0] + [n + 1 for n in sizes])
        layer_of = np.repeat(np.arange(len(sizes)), [n + 1 for n in sizes])
        is_bias = np.zeros(starts[-1], dtype=bool)
        is_bias[starts[1:] - 1] = True
        sources, targets = self.get_connections()
        result = []
        for k in range(1, len(sizes)):
            mine = (layer_of[targets] == k) & ~is_bias[sources]
            result.append(sorted(set(int(layer) for layer in layer_of[sources[mine]])))
        return result

    def randomize_weights(self, min_weight=-0.1, max_weight=0.1):
        """Uniform weights in [min_weight, max_weight) from the library's
        generator (see pelk.set_random_seed)."""
        self._call(self._lib.randomize_weights, self._ptr(), self._scalar(min_weight), self._scalar(max_weight))

    def init_weights(self, data):
        """Weights from the spread of the data set's inputs."""
        self._call(self._lib.init_weights, self._ptr(), data._ptr())

    # -- running -------------------------------------------------------------

    def run(self, inputs):
        """Outputs for one input vector (1-D, gives 1-D) or for every row of a
        2-D array (gives 2-D). Values are in the library's value type: double
        here, raw integers for FixedNetwork.run_raw. NaN inputs are passed on
        as they are: the exact functions (linear, sigmoid, symmetric sigmoid)
        then give NaN; the stepwise sigmoids and the thresholds compare the
        sum, every comparison with NaN is false, and they give a value of
        their range."""
        return self._run_values(inputs, self._lib.value_type, self.value_dtype)

    def _run_values(self, inputs, ctype, dtype):
        net = self._ptr()
        n_in, n_out = self.num_input, self.num_output
        one = np.ndim(inputs) == 1
        x = _arrays.matrix(inputs, n_in, dtype, "inputs") if not one else _arrays.vector(inputs, n_in, dtype,
                                                                                            "inputs")[None, :]
        if x.shape[1] != n_in:
            raise ValueError(f"inputs: expected {n_in} values per row, got {x.shape[1]}")
        out = np.empty((x.shape[0], n_out), dtype=dtype)
        lib = self._lib
        run = lib.run
        row_bytes = x.strides[0]
        base = x.ctypes.data
        P = ctypes.POINTER(ctype)
        lib.reset_last_error()
        for i in range(x.shape[0]):
            result = run(net, ctypes.cast(base + i * row_bytes, P))
            out[i] = np.ctypeslib.as_array(result, shape=(n_out,))
        code = lib.get_last_errno()
        if code:
            message = (lib.get_last_errstr() or b"").decode("utf-8", "replace").strip()
            lib.reset_last_error()
            lib.reset_errno(net)
            lib.reset_errstr(net)
            raise PelkError(code, message)
        return out[0] if one else out

    def _scalar(self, value):
        if self._lib.fixed:
            return int(_arrays.to_values([value], np.int32, "value")[0])
        return float(value)

    # -- files and reports ---------------------------------------------------

    def save(self, path):
        """Writes the network configuration file."""
        self._call(self._lib.save, self._ptr(), os.fsencode(path))

    activation_function_hidden = _Parameter("activation_function_hidden", Activation)
    activation_function_output = _Parameter("activation_function_output", Activation)

    def info(self):
        """The network's topology and parameters as a dict."""
        net = self._ptr()
        lib = self._lib
        info = {
            "configuration": self.configuration,
            "layers": self.layers,
            "num_input": self.num_input,
            "num_output": self.num_output,
            "total_neurons": self.total_neurons,
            "total_connections": self.total_connections,
            "connection_rate": self.connection_rate,
            "shortcut": self.shortcut,
            "activation_function_hidden": self.activation_function_hidden,
            "activation_function_output": self.activation_function_output,
            "activation_steepness_hidden": self.activation_steepness_hidden,
            "activation_steepness_output": self.activation_steepness_output,
            "training_algorithm": Algorithm(lib.get_training_algorithm(net)),
            "learning_rate": lib.get_learning_rate(net),
            "train_error_function": ErrorFunction(lib.get_train_error_function(net)),
            "quickprop_decay": lib.get_quickprop_decay(net),
            "quickprop_mu": lib.get_quickprop_mu(net),
            "rprop_increase_factor": lib.get_rprop_increase_factor(net),
            "rprop_decrease_factor": lib.get_rprop_decrease_factor(net),
            "rprop_delta_min": lib.get_rprop_delta_min(net),
            "rprop_delta_max": lib.get_rprop_delta_max(net),
        }
        if lib.fixed:
            info["decimal_point"] = lib.get_decimal_point(net)
            info["multiplier"] = lib.get_multiplier(net)
        return info

    def __repr__(self):
        if self.closed:
            return f"<pelk.{type(self).__name__} closed>"
        return f"<pelk.{type(self).__name__} {'-'.join(map(str, self.layers))}>"


class Network(_NetworkBase):
    """A floating-point (double) network, the training configuration.

    >>> net = pelk.Network([2, 3, 1])                       # fully connected
    >>> net = pelk.Network([2, 3, 1], connection_rate=0.5)  # sparse
    >>> net = pelk.Network([2, 3, 1], shortcut=True)        # shortcut
    """

    _configuration = "double"

    def __init__(self, layers=None, *, connection_rate=1.0, learning_rate=0.7, shortcut=False, seed=None,
                 _pointer=None, _lib=None):
        if _pointer is not None:
            super().__init__(_pointer, _lib)
            return
        if layers is None:
            raise TypeError("Network() needs the layer sizes, e.g. Network([4, 8, 3]); Network.load reads a file")
        lib = library("double")
        array, n = _layer_array(layers)
        if seed is not None:
            set_random_seed(seed)
        if shortcut:
            if connection_rate != 1.0:
                raise ValueError("shortcut networks are fully connected; leave connection_rate at 1")
            pointer = checked(lib, lib.create_shortcut_array, float(learning_rate), n, array)
        else:
            rate = float(connection_rate)
            if not 0.0 < rate <= 1.0:
                raise ValueError(f"connection_rate must lie in (0, 1], got {connection_rate}")
            pointer = checked(lib, lib.create_array, rate, float(learning_rate), n, array)
        if not pointer:
            raise PelkError(ErrorCode.NO_MEMORY, "the network could not be created")
        super().__init__(pointer, lib)

    @classmethod
    def _wrap(cls, pointer, lib):
        return cls(_pointer=pointer, _lib=lib)

    @classmethod
    def load(cls, path):
        lib = library("double")
        pointer = checked(lib, lib.create_from_file, os.fsencode(path), tolerate=(ErrorCode.CONNECTION_COUNT,))
        if not pointer:
            raise PelkError(ErrorCode.READ_NEURON, f"{path}: not a network of two or more layers")
        return cls._wrap(pointer, lib)

    # -- parameters ------------------------------------------------------------

    training_algorithm = _Parameter("training_algorithm", Algorithm)
    train_error_function = _Parameter("train_error_function", ErrorFunction)
    learning_rate = _Parameter("learning_rate")
    activation_steepness_hidden = _Parameter("activation_steepness_hidden")
    activation_steepness_output = _Parameter("activation_steepness_output")
    quickprop_decay = _Parameter("quickprop_decay")
    quickprop_mu = _Parameter("quickprop_mu")
    rprop_increase_factor = _Parameter("rprop_increase_factor")
    rprop_decrease_factor = _Parameter("rprop_decrease_factor")
    rprop_delta_min = _Parameter("rprop_delta_min")
    rprop_delta_max = _Parameter("rprop_delta_max")

    PARAMETERS = ("training_algorithm", "train_error_function", "learning_rate", "activation_function_hidden",
                  "activation_function_output", "activation_steepness_hidden", "activation_steepness_output",
                  "quickprop_decay", "quickprop_mu", "rprop_increase_factor", "rprop_decrease_factor",
                  "rprop_delta_min", "rprop_delta_max")

    def configure(self, **parameters):
        """Sets several parameters at once: configure(training_algorithm="rprop",
        activation_function_hidden="sigmoid_symmetric", ...). Returns self."""
        for name, value in parameters.items():
            if name not in self.PARAMETERS:
                raise TypeError(f"unknown parameter {name!r}; one of: {', '.join(self.PARAMETERS)}")
            setattr(self, name, value)
        return self

    # -- training ------------------------------------------------------------

    def _pair(self, inputs, desired):
        x = _arrays.vector(inputs, self.num_input, np.float64, "inputs")
        y = _arrays.vector(desired, self.num_output, np.float64, "desired")
        return x, y, _arrays.pointer(x, ctypes.c_double), _arrays.pointer(y, ctypes.c_double)

    def train(self, inputs, desired):
        """One incremental back-propagation step on one pair."""
        x, y, px, py = self._pair(inputs, desired)
        self._call(self._lib.train, self._ptr(), px, py)

    def test(self, inputs, desired):
        """Runs one pair, adds its error to mse and returns the outputs."""
        x, y, px, py = self._pair(inputs, desired)
        result = self._call(self._lib.test, self._ptr(), px, py)
        return np.ctypeslib.as_array(result, shape=(self.num_output,)).copy()

    @property
    def mse(self):
        """Mean square error accumulated by test/train since reset_mse."""
        return float(self._lib.get_MSE(self._ptr()))

    def reset_mse(self):
        self._lib.reset_MSE(self._ptr())

    def _data(self, data, outputs=None):
        if isinstance(data, TrainData):
            if outputs is not None:
                raise TypeError("give a TrainData or an (inputs, outputs) pair of arrays, not both")
            if data.configuration != "double":
                raise ValueError("a floating network trains on a floating data set")
            return data, None
        if outputs is None:
            raise TypeError("expected a TrainData, or inputs and outputs arrays")
        owned = TrainData.from_arrays(data, outputs)
        return owned, owned

    def train_epoch(self, data, outputs=None):
        """One epoch of the training algorithm over a TrainData (or an inputs
        and an outputs array); returns its mean square error."""
        d, owned = self._data(data, outputs)
        try:
            return float(self._call(self._lib.train_epoch, self._ptr(), d._ptr()))
        finally:
            if owned:
                owned.close()

    def test_data(self, data, outputs=None):
        """Mean square error over a data set, without training."""
        d, owned = self._data(data, outputs)
        try:
            return float(self._call(self._lib.test_data, self._ptr(), d._ptr()))
        finally:
            if owned:
                owned.close()

    def train_on_data(self, data, outputs=None, *, max_epochs=1000, desired_error=0.0, callback=None,
                      epochs_between_reports=None):
        """Trains until max_epochs or until the error is below desired_error.

        callback(network, epochs, error) is called every epochs_between_reports
        epochs (every epoch by default when a callback is given); returning
        False stops training. An exception in the callback stops training and
        is raised from here.
        """
        if max_epochs < 0:
            raise ValueError("max_epochs must not be negative")
        d, owned = self._data(data, outputs)
        problem = []

        def progress(_net, _data, epochs, error, _user):
            try:
                return -1 if callback(self, int(epochs), float(error)) is False else 0
            except BaseException as e:  # carried across the C frames, raised below
                problem.append(e)
                return -1

        try:
            every = epochs_between_reports if epochs_between_reports is not None else (1 if callback else 0)
            function = PROGRESS_FUNCTION(progress if callback else 0)
            self._call(self._lib.train_on_data_progress, self._ptr(), d._ptr(), int(max_epochs), int(every),
                       float(desired_error), function, None)
        finally:
            if owned:
                owned.close()
        if problem:
            raise problem[0]

    def save_to_fixed(self, path):
        """Writes the fixed-point form and returns the decimal point chosen."""
        return int(self._call(self._lib.save_to_fixed, self._ptr(), os.fsencode(path)))


class FixedNetwork(_NetworkBase):
    """A network of the fixed-point library: raw int32 values scaled by
    multiplier = 2**decimal_point. Made by Network.save_to_fixed and
    FixedNetwork.load, or by pelk.convert_to_fixed. It runs and tests; it does
    not train."""

    _configuration = "fixed"

    @property
    def decimal_point(self):
        return int(self._lib.get_decimal_point(self._ptr()))

    @property
    def multiplier(self):
        return int(self._lib.get_multiplier(self._ptr()))

    activation_steepness_hidden = _Parameter("activation_steepness_hidden", kind=int)
    activation_steepness_output = _Parameter("activation_steepness_output", kind=int)

    def to_raw(self, values):
        """Real values as raw ones: times the multiplier, truncated toward 0,
        held within int32; as pelk_save_train_to_fixed writes them. NaN is
        refused (the file form would make it 0 silently)."""
        return to_raw(values, self.decimal_point)

    def run_raw(self, inputs):
        """Outputs, raw, for raw inputs (1-D or 2-D as Network.run)."""
        return self._run_values(inputs, ctypes.c_int32, np.int32)

    def run(self, inputs):
        """Outputs as real numbers for real inputs: inputs scaled to raw
        values, outputs divided by the multiplier. Inputs should lie within
        [-1, 1]; beyond, sums may wrap."""
        return self.run_raw(self.to_raw(inputs)) / float(self.multiplier)

    def get_weights_real(self):
        return self.get_weights() / float(self.multiplier)


def to_raw(values, decimal_point):
    array = _arrays.to_values(values, np.float64, "inputs")
    if np.isnan(array).any():
        raise ValueError("inputs: NaN has no fixed-point value")
    scaled = np.trunc(array * float(2 ** min(int(decimal_point), 30)))
    info = np.iinfo(np.int32)
    return np.clip(scaled, info.min, info.max).astype(np.int32)


def set_random_seed(seed):
    """Seeds the calling thread's random generator in both libraries and
    keeps it: creations, randomize_weights, init_weights and shuffles then
    draw a sequence fixed by the seed."""
    seed = int(seed)
    if not 0 <= seed <= _arrays.UINT32_MAX:
        raise ValueError("seed must lie in 0 .. 2**32 - 1")
    for configuration in ("double", "fixed"):
        library(configuration).set_random_seed(seed)


def use_system_random():
    """Returns the thread's generator, in both libraries, to seeding from the
    system."""
    for configuration in ("double", "fixed"):
        library(configuration).use_system_random()
