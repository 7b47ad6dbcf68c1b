"""Bad input: refused with a clear exception, never a crash."""

import gc

import numpy as np
import pytest

import pelk


@pytest.fixture
def net():
    return pelk.Network([3, 4, 2], seed=1)


@pytest.mark.parametrize("inputs, error, message", [
    ([1.0, 2.0], ValueError, r"expected 3 values"),
    (np.zeros((4, 2)), ValueError, r"expected shape \(n, 3\)"),
    (np.zeros((2, 3, 1)), ValueError, r"expected shape"),
    (["a", "b", "c"], TypeError, r"real numbers"),
    (np.array([1 + 2j, 0, 0]), TypeError, r"real numbers"),
    ([object(), 1, 2], TypeError, r"not numbers"),
    ([[1, 2, 3], [4, 5]], (TypeError, ValueError), r""),
])
def test_run_refuses_wrong_shapes_and_dtypes(net, inputs, error, message):
    with pytest.raises(error, match=message):
        net.run(inputs)


@pytest.mark.parametrize("function, check", [
    ("sigmoid", lambda out: np.isnan(out).all()),
    ("sigmoid_symmetric", lambda out: np.isnan(out).all()),
    ("linear", lambda out: np.isnan(out).all()),
    # The stepwise table and the thresholds compare the sum; every comparison
    # with NaN is false, which lands on a value inside the function's range.
    ("sigmoid_stepwise", lambda out: np.isfinite(out).all() and ((0 <= out) & (out <= 1)).all()),
    ("threshold", lambda out: (out == 1.0).all()),
])
def test_nan_inputs(net, function, check):
    net.configure(activation_function_hidden="sigmoid", activation_function_output=function)
    assert check(net.run([np.nan, 0.0, 0.0]))


@pytest.mark.parametrize("use", [
    lambda n: n.run([0, 0, 0]),
    lambda n: n.get_weights(),
    lambda n: n.save("x.net"),
    lambda n: n.train_epoch(np.zeros((1, 3)), np.zeros((1, 2))),
    lambda n: setattr(n, "learning_rate", 0.1),
    lambda n: n.layers,
])
def test_a_closed_network_raises(net, use):
    net.close()
    net.close()  # twice is harmless
    with pytest.raises(pelk.ClosedError, match="closed"):
        use(net)


def test_a_closed_data_set_raises(datasets):
    data = pelk.TrainData.load(datasets / "iris.test")
    with data:
        pass
    with pytest.raises(pelk.ClosedError):
        data.inputs
    with pytest.raises(pelk.ClosedError):
        pelk.Network([4, 3]).train_epoch(data)
    del data
    gc.collect()


def test_library_errors_carry_code_message_and_line(tmp_path, net):
    with pytest.raises(pelk.PelkError) as caught:
        pelk.Network.load(tmp_path / "missing.net")
    assert caught.value.code == pelk.ErrorCode.OPEN_CONFIG_READ and "missing.net" in caught.value.message

    bad = tmp_path / "bad.data"
    bad.write_text("2 1 1\n0.5\n1\nzero\n0\n")
    with pytest.raises(pelk.PelkError) as caught:
        pelk.TrainData.load(bad)
    assert caught.value.code == pelk.ErrorCode.READ_TRAIN and caught.value.line == 4

    (tmp_path / "broken.net").write_text("not a network\n")
    with pytest.raises(pelk.PelkError) as caught:
        pelk.Network.load(tmp_path / "broken.net")
    assert caught.value.code == pelk.ErrorCode.CONFIG_VERSION

    with pytest.raises(pelk.PelkError) as caught:
        net.train_epoch(np.zeros((2, 4)), np.zeros((2, 2)))
    assert caught.value.code == pelk.ErrorCode.TRAIN_MISMATCH

    with pytest.raises(pelk.PelkError) as caught:
        net.set_weight(0, 1, 0.5)  # an input neuron has no incoming connection
    assert caught.value.code == pelk.ErrorCode.INVALID_ARGUMENT

    with pytest.raises(pelk.PelkError) as caught:
        net.save(tmp_path / "no" / "such" / "dir.net")
    assert caught.value.code == pelk.ErrorCode.OPEN_CONFIG_WRITE
    # The error did not stick to the network.
    net.save(tmp_path / "fine.net")


@pytest.mark.parametrize("make, error", [
    (lambda: pelk.Network([3]), ValueError),
    (lambda: pelk.Network([3, 0, 1]), ValueError),
    (lambda: pelk.Network("3,1"), (TypeError, ValueError)),
    (lambda: pelk.Network([3, 1], connection_rate=0), ValueError),
    (lambda: pelk.Network([3, 2, 1], shortcut=True, connection_rate=0.5), ValueError),
    (lambda: pelk.TrainData.from_arrays(np.zeros((3, 2)), np.zeros((2, 1))), ValueError),
    (lambda: pelk.TrainData.from_arrays(np.zeros((0, 2)), np.zeros((0, 1))), ValueError),
    (lambda: pelk.TrainData.from_arrays([[0.5, 1.5]], [[1]], configuration="fixed"), ValueError),
    (lambda: pelk.TrainData.from_arrays([[2.0**40, 1]], [[1]], configuration="fixed"), ValueError),
    (lambda: pelk.set_random_seed(-1), ValueError),
])
def test_creation_refuses_bad_arguments(make, error):
    with pytest.raises(error):
        make()


def test_weights_of_the_wrong_length_are_refused(net):
    with pytest.raises(ValueError, match="expected 26 values"):
        net.set_weights(np.zeros(5))
    with pytest.raises(ValueError, match="layer 1"):
        net.set_layer_matrices([(np.zeros((4, 2)), np.zeros(4)), (np.zeros((2, 7)), np.zeros(2))])


def test_nan_has_no_fixed_point_value(tmp_path):
    fixed = pelk.convert_to_fixed(pelk.Network([2, 1], seed=1), tmp_path / "f.net").network
    with pytest.raises(ValueError, match="NaN"):
        fixed.run([np.nan, 0.0])
    with pytest.raises(ValueError, match="integers"):
        fixed.run_raw([0.5, 0])
