"""Networks: construction kinds, running, weights, parameters, training,
files, seeds, copies."""

import pickle

import numpy as np
import pytest

import pelk


@pytest.fixture
def iris(datasets):
    with pelk.TrainData.load(datasets / "iris.train") as data:
        yield data


def forward(net, x):
    """The forward pass in NumPy from layer_matrices and the activations."""
    values = [np.atleast_2d(x)]
    matrices = net.layer_matrices()
    for k, (W, b) in enumerate(matrices, start=1):
        z = np.hstack(values) @ W.T + b
        last = k == len(matrices)
        f = net.activation_function_output if last else net.activation_function_hidden
        s = net.activation_steepness_output if last else net.activation_steepness_hidden
        if f == pelk.Activation.SIGMOID:
            values.append(1.0 / (np.exp(-2.0 * s * z) + 1.0))
        elif f == pelk.Activation.SIGMOID_SYMMETRIC:
            values.append(np.tanh(s * z))
        else:
            assert f == pelk.Activation.LINEAR
            values.append(s * z)
    return values[-1]


@pytest.mark.parametrize("kind, layers, expected_connections", [
    ({}, [3, 5, 2], (3 + 1) * 5 + (5 + 1) * 2),
    ({"shortcut": True}, [3, 5, 2], (3 + 1) * 5 + (3 + 5 + 1) * 2),
    ({"connection_rate": 0.5}, [6, 8, 2], None),
])
def test_construction_kinds_and_their_matrices(kind, layers, expected_connections):
    net = pelk.Network(layers, seed=3, **kind)
    assert net.layers == layers and net.num_input == layers[0] and net.num_output == layers[-1]
    if expected_connections is not None:
        assert net.total_connections == expected_connections
    else:
        assert net.total_connections < (6 + 1) * 8 + (8 + 1) * 2
    assert net.shortcut == bool(kind.get("shortcut"))
    assert len(net.get_weights()) == net.total_connections
    net.configure(activation_function_hidden="sigmoid_symmetric", activation_function_output="sigmoid")
    x = np.random.default_rng(0).uniform(-1, 1, (7, layers[0]))
    np.testing.assert_allclose(net.run(x), forward(net, x), rtol=1e-13, atol=1e-15)
    # set_layer_matrices inverts layer_matrices.
    before = net.get_weights()
    net.set_weights(np.zeros_like(before))
    net2 = pelk.Network(layers, seed=3, **kind)
    net.set_layer_matrices(net2.layer_matrices())
    np.testing.assert_array_equal(net.get_weights(), before)


def test_run_one_or_many_rows():
    net = pelk.Network([2, 3, 1], seed=1)
    x = np.array([[0.1, -0.2], [0.3, 0.4]])
    many = net.run(x)
    assert many.shape == (2, 1)
    one = net.run(x[1])
    assert one.shape == (1,)
    assert one[0] == many[1, 0]
    # Lists, integers, float32 and non-contiguous views are converted.
    assert net.run([1, 0]).shape == (1,)
    np.testing.assert_array_equal(net.run(np.asfortranarray(x)), many)
    np.testing.assert_array_equal(net.run(np.hstack([x, x])[:, ::2]), net.run(np.hstack([x, x])[:, ::2].copy()))
    assert net.run(x.astype(np.float32)).dtype == np.float64


def test_weights_and_single_connections():
    net = pelk.Network([2, 2, 1], seed=1)
    w = np.arange(net.total_connections, dtype=float) / 10
    net.set_weights(w)
    np.testing.assert_array_equal(net.get_weights(), w)
    sources, targets = net.get_connections()
    net.set_weight(sources[4], targets[4], 9.5)
    assert net.get_weights()[4] == 9.5
    # Neuron numbering: layer after layer, each bias last: inputs 0,1, bias 2;
    # hidden 3,4, bias 5; output 6.
    assert set(targets) == {3, 4, 6}
    assert set(sources[targets == 6]) == {3, 4, 5}


def test_parameters_by_name_member_or_number():
    net = pelk.Network([2, 3, 1])
    net.configure(training_algorithm="quickprop", train_error_function=0,
                  activation_function_hidden=pelk.Activation.SIGMOID_SYMMETRIC_STEPWISE,
                  activation_steepness_output=0.25, rprop_delta_max=10, quickprop_mu=1.5, learning_rate=0.5)
    info = net.info()
    assert info["training_algorithm"] is pelk.Algorithm.QUICKPROP
    assert info["train_error_function"] is pelk.ErrorFunction.LINEAR
    assert info["activation_function_hidden"] is pelk.Activation.SIGMOID_SYMMETRIC_STEPWISE
    assert info["activation_steepness_output"] == 0.25
    assert info["rprop_delta_max"] == 10 and info["quickprop_mu"] == 1.5 and info["learning_rate"] == 0.5
    with pytest.raises(ValueError, match="unknown Algorithm"):
        net.training_algorithm = "adam"
    with pytest.raises(TypeError, match="unknown parameter"):
        net.configure(momentum=0.9)


@pytest.mark.parametrize("algorithm", list(pelk.Algorithm))
def test_every_algorithm_learns_iris(iris, algorithm):
    net = pelk.Network([4, 8, 3], seed=5)
    net.configure(training_algorithm=algorithm, activation_function_hidden="sigmoid_symmetric",
                  activation_function_output="sigmoid",
                  learning_rate=0.1 if algorithm == pelk.Algorithm.INCREMENTAL else 0.7)
    start = net.test_data(iris)
    seen = []
    net.train_on_data(iris, max_epochs=200, callback=lambda n, epochs, error: seen.append(epochs),
                      epochs_between_reports=50)
    assert seen[-1] == 200
    end = net.test_data(iris)
    assert end < start / 3
    accuracy = (net.run(iris.inputs).argmax(1) == iris.outputs.argmax(1)).mean()
    assert accuracy > 0.9


def test_training_entry_points_agree_with_each_other(iris):
    a = pelk.Network([4, 6, 3], seed=9)
    b = a.copy()
    for _ in range(5):
        a.train_epoch(iris)
    b.train_on_data(iris.inputs, iris.outputs, max_epochs=5)
    np.testing.assert_array_equal(a.get_weights(), b.get_weights())
    # One incremental step through train() is pelk_train, the same as an
    # incremental epoch over a one-pair set.
    c, d = a.copy(), a.copy()
    c.train(iris.inputs[0], iris.outputs[0])
    d.training_algorithm = "incremental"
    d.train_epoch(iris.inputs[:1], iris.outputs[:1])
    np.testing.assert_array_equal(c.get_weights(), d.get_weights())
    c.reset_mse()
    out = c.test(iris.inputs[0], iris.outputs[0])
    # Per pair, summed over the outputs.
    assert c.mse == pytest.approx(np.sum((out - iris.outputs[0]) ** 2), rel=1e-6)


def test_callback_stops_and_exceptions_come_through(iris):
    net = pelk.Network([4, 4, 3], seed=1)
    seen = []
    net.train_on_data(iris, max_epochs=100, callback=lambda n, e, err: seen.append(e) or e < 3)
    assert seen == [1, 2, 3]

    def broken(n, e, err):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        net.train_on_data(iris, max_epochs=100, callback=broken)


def test_seed_gives_the_same_network_file_and_training(tmp_path, iris):
    files = []
    for _ in range(2):
        net = pelk.Network([4, 7, 3], connection_rate=0.6, seed=42)
        shuffled = iris.copy()
        shuffled.shuffle()
        net.train_on_data(shuffled, max_epochs=20)
        files.append(net.to_bytes())
    assert files[0] == files[1]
    assert pelk.Network([4, 7, 3], seed=43).to_bytes() != pelk.Network([4, 7, 3], seed=42).to_bytes()
    # The fixed-point library's generator (its shuffles) is seeded too.
    orders = []
    for _ in range(2):
        pelk.set_random_seed(7)
        fixed = pelk.TrainData.from_arrays(np.arange(40).reshape(20, 2), np.zeros((20, 1)), configuration="fixed")
        fixed.shuffle()
        orders.append(fixed.inputs[:, 0])
    np.testing.assert_array_equal(orders[0], orders[1])
    assert not np.array_equal(orders[0], np.arange(0, 40, 2))


def test_save_load_pickle_copy_are_exact(tmp_path, iris):
    net = pelk.Network([4, 5, 3], shortcut=True, seed=2)
    net.train_on_data(iris, max_epochs=30)
    path = tmp_path / "n.net"
    net.save(path)
    back = pelk.Network.load(path)
    np.testing.assert_array_equal(back.run(iris.inputs), net.run(iris.inputs))
    back.save(tmp_path / "again.net")
    assert (tmp_path / "again.net").read_bytes() == path.read_bytes()
    for other in (pickle.loads(pickle.dumps(net)), net.copy()):
        np.testing.assert_array_equal(other.run(iris.inputs), net.run(iris.inputs))
        assert other.shortcut


def test_data_sets_from_arrays_and_files(tmp_path, iris):
    x, y = iris.inputs, iris.outputs
    made = pelk.TrainData.from_arrays(x, y)
    assert (made.num_data, made.num_input, made.num_output) == (112, 4, 3)
    np.testing.assert_array_equal(made.inputs, x)
    made.save(tmp_path / "copy.data")
    assert (tmp_path / "copy.data").read_bytes() == iris_bytes(iris, tmp_path)
    part = made.subset(10, 5)
    np.testing.assert_array_equal(part.outputs, y[10:15])
    both = part.merge(made.subset(0, 2))
    np.testing.assert_array_equal(both.inputs, np.vstack([x[10:15], x[:2]]))
    single = pelk.TrainData.from_arrays(x, y[:, 0])
    assert single.num_output == 1


def iris_bytes(iris, tmp_path):
    iris.save(tmp_path / "original.data")
    return (tmp_path / "original.data").read_bytes()
